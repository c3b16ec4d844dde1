set(GABLE_TEST_LIBS gabletypes)
