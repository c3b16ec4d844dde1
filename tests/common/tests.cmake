# Engine initialisation registers every node family, and the families reach
# the scene, geometry and intersector modules: link the engine group. The
# render-lock tests start the helper process built beside them.
set(GABLE_TEST_LIBS gable_engine)
add_subdirectory("${CMAKE_CURRENT_LIST_DIR}/lockhelper" "${CMAKE_CURRENT_BINARY_DIR}/common/lockhelper")
