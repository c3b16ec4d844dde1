# Outputs reach the filter family, the instrument family and the image codecs:
# link the engine group.
set(GABLE_TEST_LIBS gable_engine)
