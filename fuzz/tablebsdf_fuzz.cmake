# Nodes are registered with every built-in family: link the engine group.
set(GABLE_FUZZ_LIBS gable_engine)
