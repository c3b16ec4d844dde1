set(GABLE_BENCH_LIBS gable_engine embree)
