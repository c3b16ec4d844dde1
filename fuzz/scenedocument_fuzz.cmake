set(GABLE_FUZZ_LIBS gable_engine)
