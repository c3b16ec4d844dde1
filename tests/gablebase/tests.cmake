# The lens-description tools need only their own module.
set(GABLE_TEST_LIBS gable_gablebase)
