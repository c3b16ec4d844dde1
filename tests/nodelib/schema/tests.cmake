# The built-in node-class description, which the build takes from the
# engine's listing; the tests link only the node library's code.
set(GABLE_TEST_LIBS gable_nodelib)
