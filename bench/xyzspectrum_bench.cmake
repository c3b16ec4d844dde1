# The spectrum generator runs after engine initialisation, which registers
# every node family: link the engine group.
set(GABLE_BENCH_LIBS gable_engine)
