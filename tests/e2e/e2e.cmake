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
# Seconds the slower files take (each share of a file that runs as several
# tests), in the release build and in the sanitizer build's quick mode, as a
# whole suite runs on 15 processors (a CI run's, scaled by each file's times
# before and after its renderings were shortened, measured on a shared
# machine); the others take under 20 s in both.
# ctest starts the longest first.
set(gable_e2e_seconds
  test_transport_surfaces 67 48  test_skies 77 129  test_hard_lights 118 62  test_media 47 97
  test_lighting_studies 66 85  test_tracer_agreement 200 130  test_combinations 50 97  test_instances 18 113
  test_more_nodes 76 114  test_transport_media_lights 43 32  test_optics 68 99  test_environment_map 42 43
  test_furnace 41 115  test_interface_laws 102 75  test_ies_emitters 43 112  test_cameras 20 56
  test_irradiance 36 41  test_bsdfs 68 42  test_dispersion 6 67  test_geometries 73 76
  test_emitter_profiles 42 75  test_sessions 62 71  test_table_bsdfs 64 53  test_light_quantities 20 33
  test_user_tour 29 33  test_glare 20 47  test_mie_media 20 25  test_spectra 10 14  test_normal_shaders 49 53
  test_pixel_filters 10 41  test_bsdf_models 39 26  test_lights 39 46  test_instruments 36 45  test_network 39 45
  test_capture_instruments 13 28  test_cad_import 9 27  test_c_api 21 41  test_textures 34 36  test_failures 33 36
  test_python_scene 6 13  test_document_forms 13 15  test_rgb_paths 9 19  test_long_renders 18 6)
list(APPEND gable_e2e_seconds test_user_tour2 24 46 test_user_tour4 24 10)
list(APPEND gable_e2e_seconds test_user_tour8 33 30 test_user_tour10 73 50 test_user_tour11 80 90)
list(APPEND gable_e2e_seconds test_user_tour12 60 120)
list(APPEND gable_e2e_seconds test_user_tour13 75 80)
list(APPEND gable_e2e_seconds test_failures3 2 12)
list(APPEND gable_e2e_seconds test_user_tour14 30 30)
list(APPEND gable_e2e_seconds test_user_tour15 28 20)
list(APPEND gable_e2e_seconds test_user_tour16 35 46)
list(APPEND gable_e2e_seconds test_user_tour17 25 38)
list(APPEND gable_e2e_seconds test_composite_members 26 33)
list(APPEND gable_e2e_seconds test_failures7 19 20)
list(APPEND gable_e2e_seconds test_user_tour18 20 14)
list(APPEND gable_e2e_seconds test_failures8 22 40)
if(GABLE_SANITIZED)
  set(gable_e2e_column 2)
else()
  set(gable_e2e_column 1)
endif()
# The longest files run as several tests side by side, each a share of the
# file's cases (every n-th, tests/e2e/conftest.py): one of them alone would
# set the length of the whole run.
set(gable_e2e_shards test_lighting_studies 4 test_media 2 test_optics 2 test_user_tour11 2)
foreach(test_file IN LISTS gable_e2e_tests)
  get_filename_component(test_name "${test_file}" NAME_WE)
  set(test_cost 1000)
  list(FIND gable_e2e_seconds ${test_name} test_at)
  if(test_at GREATER_EQUAL 0)
    math(EXPR test_at "${test_at} + ${gable_e2e_column}")
    list(GET gable_e2e_seconds ${test_at} test_seconds)
    math(EXPR test_cost "1000 + ${test_seconds}")
  endif()
  set(shard_count 1)
  list(FIND gable_e2e_shards ${test_name} shard_at)
  if(shard_at GREATER_EQUAL 0)
    math(EXPR shard_at "${shard_at} + 1")
    list(GET gable_e2e_shards ${shard_at} shard_count)
  endif()
  math(EXPR last_shard "${shard_count} - 1")
  foreach(shard RANGE ${last_shard})
    if(shard_count EQUAL 1)
      set(ctest_name e2e_${test_name})
      set(shard_env "")
    else()
      set(ctest_name e2e_${test_name}_${shard})
      set(shard_env ";GABLE_E2E_SHARD=${shard}/${shard_count}")
    endif()
    set(test_tmp "${CMAKE_BINARY_DIR}/e2e-tmp/${test_name}/${shard}")
    file(MAKE_DIRECTORY "${test_tmp}")
    add_test(NAME ${ctest_name}
             COMMAND "${Python3_EXECUTABLE}" -m pytest -q -p no:cacheprovider "${test_file}"
             WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
    set_tests_properties(${ctest_name} PROPERTIES
      ENVIRONMENT "PYTHONPATH=${CMAKE_BINARY_DIR}/python;XDG_RUNTIME_DIR=;XDG_CONFIG_HOME=${test_tmp}/config;TMPDIR=${test_tmp};GABLE_LIBRARY=$<TARGET_FILE:gable>;GABLE_DATA_DIR=${GABLE_DATA_DIR};${gable_e2e_env}${shard_env}"
      LABELS e2e
      # The longest tests start first (before the unit tests, and the slowest
      # of them first), so that the short ones fill in beside them rather than
      # leaving them to run on alone at the end.
      COST ${test_cost}
      TIMEOUT 600)
  endforeach()
endforeach()
