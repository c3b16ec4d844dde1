# The importers hand their nodes and geometries to the scene: link the engine group.
set(GABLE_FUZZ_LIBS gable_engine)
