# The node library's C API as a host sees it: through the shared library
# and its built-in node-class description.
set(GABLE_TEST_LIBS gableNode)
# Nothing of the engine is seen, so none of its precompiled headers.
set(GABLE_TEST_PCH "")
