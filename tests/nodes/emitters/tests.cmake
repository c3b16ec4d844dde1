# The emitters hold scalar shaders, filter shaders, interface laws and images
# of other families: link the engine group.
set(GABLE_TEST_LIBS gable_engine)
