# The bridge is tested through its shared library alone, as the engine uses it.
set(GABLE_TEST_LIBS xcad)
# Nothing of the engine is seen, so none of its precompiled headers.
set(GABLE_TEST_PCH "")
