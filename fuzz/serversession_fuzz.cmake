# The session reader lives in the renderer module, which links with the engine group.
set(GABLE_FUZZ_LIBS gable_engine)
