# Outputs are registered with every built-in family: link the engine group.
set(GABLE_BENCH_LIBS gable_engine)
