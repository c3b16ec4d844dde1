# Engine initialisation registers every node family, and the families reach
# the scene, geometry and intersector modules: link the engine group. The
# render-lock tests start the helper process built beside them.
set(GABLE_TEST_LIBS gable_engine)
add_subdirectory("${CMAKE_CURRENT_LIST_DIR}/lockhelper" "${CMAKE_CURRENT_BINARY_DIR}/common/lockhelper")
# With the precompiled header, GCC 12 inlines the helper path's string
# concatenation in this unit so that it reports a false -Warray-bounds (the
# compiler's known false positive on inlined concatenation): the unit is
# compiled from its own includes.
set_source_files_properties("${CMAKE_CURRENT_LIST_DIR}/interprocesslock_test.cpp"
  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
