# The C API is tested through the shared library alone, as a host uses it;
# the OpenCL runtime tells independently which devices there are.
set(GABLE_TEST_LIBS gable OpenCL::OpenCL)
