# The C API is tested through the shared library alone, as a host uses it.
set(GABLE_TEST_LIBS gable)
