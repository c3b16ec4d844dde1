set(GABLE_BENCH_LIBS gabletypes)
