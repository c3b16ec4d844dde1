# The node library's own code over the scene-document objects; no engine.
set(GABLE_TEST_LIBS gable_nodelib)
# Without the engine these tests see other macros: a precompiled header of their own.
set(GABLE_TEST_PCH basetests)
