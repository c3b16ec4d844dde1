# Filters are registered with every built-in family and reach the result
# buffer, the spectra and the OpenCL layer: link the engine group.
set(GABLE_TEST_LIBS gable_engine)
