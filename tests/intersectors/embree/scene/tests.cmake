# The engine's own geometries and hierarchy beside Embree; geometry and
# instance preparation reach the setup, layer and material families: link
# the engine group.
set(GABLE_TEST_LIBS gable_engine embree)
