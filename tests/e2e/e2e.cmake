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
# whole suite runs on 15 processors; the others take under 20 s in both.
# ctest starts the longest first.
set(gable_e2e_seconds
  test_transport_surfaces 201 102  test_skies 135 178  test_hard_lights 175 88  test_media 134 167
  test_lighting_studies 164 106  test_tracer_agreement 159 63  test_combinations 146 112  test_instances 31 145
  test_more_nodes 133 118  test_transport_media_lights 130 67  test_optics 99 128  test_environment_map 124 107
  test_furnace 54 117  test_interface_laws 116 70  test_ies_emitters 51 112  test_cameras 25 109
  test_irradiance 104 98  test_bsdfs 92 48  test_dispersion 15 76  test_geometries 74 76
  test_emitter_profiles 47 75  test_sessions 65 72  test_table_bsdfs 69 71  test_light_quantities 23 70
  test_user_tour 68 69  test_glare 24 62  test_mie_media 56 43  test_spectra 12 53  test_normal_shaders 51 52
  test_pixel_filters 17 50  test_bsdf_models 49 24  test_lights 40 46  test_instruments 37 45  test_network 41 45
  test_capture_instruments 21 44  test_cad_import 13 42  test_c_api 26 41  test_textures 35 36  test_failures 34 36
  test_python_scene 7 35  test_document_forms 33 34  test_rgb_paths 14 30  test_long_renders 24 6)
list(APPEND gable_e2e_seconds test_user_tour2 41 50)
if(GABLE_SANITIZED)
  set(gable_e2e_column 2)
else()
  set(gable_e2e_column 1)
endif()
# The longest files run as several tests side by side, each a share of the
# file's cases (every n-th, tests/e2e/conftest.py): one of them alone would
# set the length of the whole run.
set(gable_e2e_shards test_lighting_studies 4 test_media 2 test_optics 2)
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
