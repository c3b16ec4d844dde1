# The C API before gableGlobalInitialize, through the shared library alone:
# a process of its own, since nothing can undo an initialisation.
set(GABLE_TEST_LIBS gable)
# Nothing of the engine is seen, so none of its precompiled headers.
set(GABLE_TEST_PCH "")
