set(GABLE_BENCH_LIBS gable_common)
