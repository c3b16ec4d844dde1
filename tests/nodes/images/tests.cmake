# Image nodes are registered with every built-in family: link the engine group.
set(GABLE_TEST_LIBS gable_engine)
