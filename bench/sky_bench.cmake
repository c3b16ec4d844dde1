# The skies make their default children through the registry of every
# built-in family: link the engine group.
set(GABLE_BENCH_LIBS gable_engine)
