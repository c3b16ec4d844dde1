set(GABLE_TEST_LIBS gable_common)
# The render-lock tests of this folder need the shared-memory layer as well.
if(TARGET gable_common_lsharedmem)
  list(APPEND GABLE_TEST_LIBS gable_common_lsharedmem)
endif()
add_subdirectory("${CMAKE_CURRENT_LIST_DIR}/lockhelper" "${CMAKE_CURRENT_BINARY_DIR}/common/lockhelper")
