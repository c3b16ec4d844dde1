set(GABLE_TEST_LIBS gableio)
# Without the engine these tests see other macros: a precompiled header of their own.
set(GABLE_TEST_PCH basetests)
