set(GABLE_FUZZ_LIBS gabletypes)
