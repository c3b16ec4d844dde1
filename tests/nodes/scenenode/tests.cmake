# The framework registers every node family, and the families call into the
# scene and core modules: the whole engine.
set(GABLE_TEST_LIBS gable_engine)
