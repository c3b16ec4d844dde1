set(GABLE_FUZZ_LIBS gableio)
