# Texture stores prepare with the spectrum family's base spectra: link the engine group.
set(GABLE_BENCH_LIBS gable_engine)
