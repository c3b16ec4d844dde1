# The intersector reads scene instances and geometries; their preparation
# reaches the setup, layer and material families: link the engine group.
set(GABLE_TEST_LIBS gable_engine embree)
