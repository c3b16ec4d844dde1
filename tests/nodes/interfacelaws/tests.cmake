# The laws create dielectric functions and spectra through the registry,
# whose built-in families reach the scene and core modules.
set(GABLE_TEST_LIBS gable_engine)
