# The node library's own code over the scene-document objects; no engine.
set(GABLE_TEST_LIBS gable_nodelib)
