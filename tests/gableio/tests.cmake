set(GABLE_TEST_LIBS gableio)
