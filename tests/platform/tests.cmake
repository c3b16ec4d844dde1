set(GABLE_TEST_LIBS gabletypes)
# Without the engine these tests see other macros: a precompiled header of their own.
set(GABLE_TEST_PCH basetests)
