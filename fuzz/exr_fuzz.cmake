# The texture stores and the result import: link the engine group.
set(GABLE_FUZZ_LIBS gable_engine)
