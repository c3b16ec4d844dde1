set(GABLE_BENCH_LIBS gableio)
