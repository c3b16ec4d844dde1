# Every tests/e2e/test_*.py is one ctest test "e2e_<name>", run by pytest in
# the build folder with the Python module on its path and the engine library
# named for the tests that call its C API directly, the measured data tables
# folder for those that compare with them. The engine's configuration
# (the CAD import settings among it) is read from a folder of the test's
# own, never the user's. Each renders under a
# render lock of its own (the lock lives in the temporary folder when no
# runtime folder is given). The sanitizer build renders fewer samples.
file(GLOB gable_e2e_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/test_*.py")
get_property(gable_e2e_env GLOBAL PROPERTY GABLE_PYTHON_TEST_ENV)
if(GABLE_SANITIZED)
  list(APPEND gable_e2e_env "GABLE_E2E_QUICK=1")
endif()
foreach(test_file IN LISTS gable_e2e_tests)
  get_filename_component(test_name "${test_file}" NAME_WE)
  set(test_tmp "${CMAKE_BINARY_DIR}/e2e-tmp/${test_name}")
  file(MAKE_DIRECTORY "${test_tmp}")
  add_test(NAME e2e_${test_name}
           COMMAND "${Python3_EXECUTABLE}" -m pytest -q -p no:cacheprovider "${test_file}"
           WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
  set_tests_properties(e2e_${test_name} PROPERTIES
    ENVIRONMENT "PYTHONPATH=${CMAKE_BINARY_DIR}/python;XDG_RUNTIME_DIR=;XDG_CONFIG_HOME=${test_tmp}/config;TMPDIR=${test_tmp};GABLE_LIBRARY=$<TARGET_FILE:gable>;GABLE_DATA_DIR=${GABLE_DATA_DIR};${gable_e2e_env}"
    LABELS e2e
    # The longest tests start first, so that the short ones fill in beside
    # them rather than leaving them to run on alone at the end.
    COST 1000
    TIMEOUT 600)
endforeach()
