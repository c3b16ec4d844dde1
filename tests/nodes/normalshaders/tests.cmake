set(GABLE_TEST_LIBS gable_engine)
