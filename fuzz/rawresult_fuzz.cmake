# A result may write through its output node, so the whole engine links.
set(GABLE_FUZZ_LIBS gable_engine)
