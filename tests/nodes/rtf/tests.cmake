# Lens models are registered with every built-in family, which reach the
# scene and core modules: link the engine group.
set(GABLE_TEST_LIBS gable_engine)
