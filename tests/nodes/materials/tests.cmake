# The registration of the built-in node types reaches every family, so the
# material tests link the engine group.
set(GABLE_TEST_LIBS gable_engine)
