# The preparation context pulls in the node framework and the runtime, which
# refer to most engine modules: link the engine group.
set(GABLE_TEST_LIBS gable_engine)
