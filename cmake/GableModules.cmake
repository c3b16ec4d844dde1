# gable_static_library(NAME DIRS dir... [EXCLUDE file...] [DEPS target...])
# A static, position-independent library made of every .cpp directly inside
# the given folders. Adding a source file needs no change here.
function(gable_static_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;DEPS" ${ARGN})
  set(sources)
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB dir_sources CONFIGURE_DEPENDS
      "${CMAKE_SOURCE_DIR}/${dir}/*.cpp" "${CMAKE_SOURCE_DIR}/${dir}/*.c")
    list(APPEND sources ${dir_sources})
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ex}$")
  endforeach()
  if(NOT sources)
    set(stub "${CMAKE_BINARY_DIR}/stubs/${name}_empty.cpp")
    if(NOT EXISTS "${stub}")
      file(WRITE "${stub}" "// no sources yet\n")
    endif()
    set(sources "${stub}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# gable_add_tests(DIR dir LIBS target... [NAME name] [PCH group])
# One GoogleTest executable per test folder, made of its *_test.cpp files,
# compiled with the precompiled headers of group PCH if given.
function(gable_add_tests)
  cmake_parse_arguments(ARG "" "DIR;NAME;PCH" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*_test.cpp")
  if(NOT sources)
    return()
  endif()
  if(ARG_NAME)
    set(exe ${ARG_NAME})
  else()
    string(REPLACE "/" "_" exe "test_${ARG_DIR}")
  endif()
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${exe} PRIVATE ${GABLE_LIGHT_OPTIMISATION} ${GABLE_UNFUZZED_OPTIONS})
  # The folders are given to the test sources, not to the whole target: the
  # precompiled header of a group is made in one target's context and must
  # see no macro whose value differs between the group's targets.
  set_property(SOURCE ${sources} APPEND PROPERTY COMPILE_DEFINITIONS
    GABLE_TEST_DATA_DIR="${GABLE_DATA_DIR}"
    GABLE_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}"
    GABLE_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  if(ARG_PCH)
    gable_precompiled_headers(${exe} ${ARG_PCH})
  endif()
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "GABLE_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}/tmp")
endfunction()

# Precompiled headers. Nearly every engine and test unit includes the same
# standard headers and the logger's (and the tests GoogleTest, the Python
# module pybind11), which cost more to parse than many units' own code. Each
# group below parses them once, in its first target, and the group's other
# targets reuse that header (REUSE_FROM), so the build holds one precompiled
# header per group. A group takes only targets compiled with the same
# options as its first target: the compilers refuse, or GCC ignores with a
# warning, a precompiled header made with other code-generation options or
# macro values. Sources compiled with options of their own skip it
# (gable_skip_precompiled_headers). The lists hold only headers whose mere
# inclusion adds no code and changes no meaning: not the OpenCL wrapper,
# whose default objects would be constructed from every unit, nor GoogleMock,
# nor pybind11's conversion headers for the units that do without them.
set(GABLE_PCH_HEADERS_engine
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdlib> <cstring>
  <deque> <functional> <limits> <map> <memory> <mutex> <numbers> <numeric> <optional> <random> <set>
  <sstream> <string> <unordered_map> <utility> <vector> <immintrin.h>
  <spdlog/logger.h> <spdlog/sinks/base_sink.h> <spdlog/sinks/dist_sink.h>)
# gabletypes, gableio and the node library: the engine's list, without the
# engine's -fno-math-errno.
set(GABLE_PCH_HEADERS_base ${GABLE_PCH_HEADERS_engine})
set(GABLE_PCH_HEADERS_tests ${GABLE_PCH_HEADERS_engine} <gtest/gtest.h>)
# The tests of gabletypes, gableio and the node library, which lack the
# engine's macros.
set(GABLE_PCH_HEADERS_basetests ${GABLE_PCH_HEADERS_tests})
set(GABLE_PCH_HEADERS_python <pybind11/pybind11.h> <pybind11/numpy.h> <pybind11/stl.h>)

# With a precompiled header GCC inlines and lays out some functions
# differently (the same computations, other machine code). The optimised
# builds therefore compile the delivered code (the engine, its value and
# document libraries, the node library) from its sources alone, so that its
# machine code and speed stay exactly those of its sources; only the tests
# and the Python bindings take precompiled headers there. The sanitizer build
# takes them everywhere.
if(GABLE_SANITIZED)
  set(GABLE_PCH_GROUPS engine base tests basetests python)
else()
  set(GABLE_PCH_GROUPS tests basetests python)
endif()

# gable_precompiled_headers(TARGET GROUP): TARGET uses GROUP's precompiled
# header, which the group's first target makes.
function(gable_precompiled_headers target group)
  if(NOT GABLE_PRECOMPILED_HEADERS OR NOT group IN_LIST GABLE_PCH_GROUPS)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY GABLE_PCH_OWNER_${group})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${GABLE_PCH_HEADERS_${group}})
    set_property(GLOBAL PROPERTY GABLE_PCH_OWNER_${group} ${target})
  endif()
endfunction()

# gable_skip_precompiled_headers(TARGET source...): sources of TARGET that
# are compiled with options of their own.
function(gable_skip_precompiled_headers target)
  set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
endfunction()
