# The render sensor takes its channels from a sensor node: link the engine group.
set(GABLE_BENCH_LIBS gable_engine)
