# The bridge is tested through its shared library alone, as the engine uses it.
set(GABLE_TEST_LIBS xcad)
