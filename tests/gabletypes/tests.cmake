set(GABLE_TEST_LIBS gabletypes)
# Without the engine these tests see other macros: a precompiled header of their own.
set(GABLE_TEST_PCH basetests)
# GCC 12 reports a false -Warray-bounds on a string copy it inlines in this
# unit when compiled with the precompiled header: from its own includes.
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/lyricstring_test.cpp"
  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
