# The emitters prepare with the engine's spectra and shaders: link the engine group.
set(GABLE_FUZZ_LIBS gable_engine)
