# Engine initialisation and the spectrum generator reach the OpenCL layer,
# preparation contexts and every node family (initialisation registers them
# all).
set(common_test_group gable_common gable_core gable_core_opencl)
foreach(mod IN LISTS GABLE_ENGINE_MODULES)
  if(mod MATCHES "^gable_nodes_")
    list(APPEND common_test_group ${mod})
  endif()
endforeach()
# The render-lock tests of this folder need the shared-memory layer as well.
if(TARGET gable_common_lsharedmem)
  list(APPEND common_test_group gable_common_lsharedmem)
endif()
string(JOIN "," common_test_group ${common_test_group})
set(GABLE_TEST_LIBS "$<LINK_GROUP:RESCAN,${common_test_group}>" gableio gabletypes)
add_subdirectory("${CMAKE_CURRENT_LIST_DIR}/lockhelper" "${CMAKE_CURRENT_BINARY_DIR}/common/lockhelper")
