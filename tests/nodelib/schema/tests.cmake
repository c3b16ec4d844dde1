# The built-in node-class description, which the build takes from the
# engine's listing; the tests link only the node library's code.
set(GABLE_TEST_LIBS gable_nodelib)
# Without the engine these tests see other macros: a precompiled header of their own.
set(GABLE_TEST_PCH basetests)
