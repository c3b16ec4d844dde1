set(GABLE_BENCH_LIBS gable_engine ${OpenCV_LIBS})
