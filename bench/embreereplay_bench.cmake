set(GABLE_BENCH_LIBS embree)
