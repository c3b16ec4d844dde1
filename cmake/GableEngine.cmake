# Every folder under the engine's roots that holds sources becomes one static
# library named gable_<folder with / as _> (core/samplers -> gable_core_samplers).
# Engine folders refer to each other freely, so the libraries declare no order
# among themselves: whoever links them takes the group target gable_engine,
# which links them all in one rescanned group, or names the few it needs.
set(GABLE_ENGINE_ROOTS common core distributions files geometries intersectors
    nodes renderer textures gablebase)

# The scene-document walker and the instance element, shared with the node
# library: compiled once into gable_scenedoc and kept out of the engine
# modules of their folders. They reach engine code only through the
# LyricFactory interface (docs/ARCHITECTURE.md, "Scene documents").
set(GABLE_SCENEDOC_SOURCES
  files/lyric/lyricfactory.cpp files/lyric/lyricreader.cpp core/instance.cpp
  geometries/geometrydocument.cpp geometries/meshencoding.cpp)
set(scenedoc_sources)
foreach(src IN LISTS GABLE_SCENEDOC_SOURCES)
  if(EXISTS "${CMAKE_SOURCE_DIR}/${src}")
    list(APPEND scenedoc_sources "${CMAKE_SOURCE_DIR}/${src}")
  endif()
endforeach()
add_library(gable_scenedoc STATIC ${scenedoc_sources})
target_include_directories(gable_scenedoc PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
target_link_libraries(gable_scenedoc PUBLIC gableio gabletypes)
# The engine reads no errno after a mathematical function: without the flag a
# square root carries a test and an out-of-line library call for negative
# arguments on every use; the results are the same either way.
set(GABLE_ENGINE_MATH_OPTIONS -fno-math-errno)
target_compile_options(gable_scenedoc PRIVATE ${GABLE_ENGINE_MATH_OPTIONS})
if(GABLE_SANITIZED)
  # The geometry element calls the geometry only through its virtual methods;
  # the type information of AbstractGeometry lives with the engine's
  # geometries, which the node library does not link, so the sanitizer's
  # dynamic type check has nothing to check against there.
  set_source_files_properties("${CMAKE_SOURCE_DIR}/geometries/geometrydocument.cpp"
    TARGET_DIRECTORY gable_scenedoc PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
endif()

add_library(gable_engine_deps INTERFACE)
target_link_libraries(gable_engine_deps INTERFACE
  gable_scenedoc gableio gabletypes
  nlohmann_json::nlohmann_json gable_opencl gable_asio embree
  ${OpenCV_LIBS} PNG::PNG JPEG::JPEG TIFF::TIFF OpenEXR::OpenEXR Imath::Imath
  ZLIB::ZLIB Threads::Threads ${CMAKE_DL_LIBS})
# The CAD reader in files/cad calls the CAD-import bridge.
target_link_libraries(gable_engine_deps INTERFACE xcad)
# The SketchUp reader in files/sketchup reads models through SketchUpAPI.
target_link_libraries(gable_engine_deps INTERFACE SketchUpAPI)

# The engine modules' precompiled header is made in a target of their own
# options that, unlike gable_common, waits for no generated source: the
# modules start compiling as early as without it.
if(GABLE_PRECOMPILED_HEADERS AND "engine" IN_LIST GABLE_PCH_GROUPS)
  set(engine_pch_stub "${CMAKE_BINARY_DIR}/stubs/gable_engine_pch.cpp")
  if(NOT EXISTS "${engine_pch_stub}")
    file(WRITE "${engine_pch_stub}" "// the engine modules' precompiled header\n")
  endif()
  add_library(gable_engine_pch OBJECT "${engine_pch_stub}")
  target_include_directories(gable_engine_pch PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
  target_link_libraries(gable_engine_pch PRIVATE gable_engine_deps)
  target_compile_options(gable_engine_pch PRIVATE ${GABLE_ENGINE_MATH_OPTIONS})
  gable_precompiled_headers(gable_engine_pch engine)
endif()

set(GABLE_ENGINE_MODULES)
set(engine_sources)
foreach(root IN LISTS GABLE_ENGINE_ROOTS)
  file(GLOB_RECURSE root_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${root}/*.cpp")
  list(APPEND engine_sources ${root_sources})
endforeach()
set(engine_dirs)
foreach(src IN LISTS engine_sources)
  get_filename_component(dir "${src}" DIRECTORY)
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${dir}")
  list(APPEND engine_dirs "${rel}")
endforeach()
list(REMOVE_DUPLICATES engine_dirs)
list(SORT engine_dirs)
foreach(rel IN LISTS engine_dirs)
  string(REPLACE "/" "_" mod "gable_${rel}")
  string(REPLACE "-" "_" mod "${mod}")
  gable_static_library(${mod} DIRS ${rel} EXCLUDE ${GABLE_SCENEDOC_SOURCES} DEPS gable_engine_deps)
  target_compile_options(${mod} PRIVATE ${GABLE_ENGINE_MATH_OPTIONS})
  gable_precompiled_headers(${mod} engine)
  list(APPEND GABLE_ENGINE_MODULES ${mod})
endforeach()

add_library(gable_engine INTERFACE)
if(GABLE_ENGINE_MODULES)
  string(JOIN "," engine_group ${GABLE_ENGINE_MODULES})
  target_link_libraries(gable_engine INTERFACE "$<LINK_GROUP:RESCAN,${engine_group}>")
endif()
target_link_libraries(gable_engine INTERFACE gable_engine_deps)

# gable_modules(OUT dir...): the library names of the given engine folders.
function(gable_modules out)
  set(result)
  foreach(rel IN LISTS ARGN)
    string(REPLACE "/" "_" mod "gable_${rel}")
    string(REPLACE "-" "_" mod "${mod}")
    list(APPEND result ${mod})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# No fuzz target renders: the sources that run only while rendering leave
# out the fuzzers' coverage instrumentation.
if(GABLE_BUILD_FUZZ)
  foreach(src IN ITEMS
      core/pathtracer.cpp core/bidirectionnaltracer.cpp core/bidirsubpaths.cpp core/bounce.cpp
      core/bouncescattering.cpp core/lightsample.cpp core/lightpointemission.cpp core/stokesvectors.cpp
      core/mediumtracker.cpp core/rendersensor.cpp core/pixqueue.cpp core/scenelighttransport.cpp
      core/samplers/hybridsobolsampler.cpp core/samplers/metropolissampler.cpp
      intersectors/arbor/arborintersector.cpp intersectors/arbor/arborobject.cpp
      intersectors/arbor/instanceleaf.cpp intersectors/arbor/prebakedtrianglepack.cpp)
    get_filename_component(dir "${src}" DIRECTORY)
    gable_modules(mod "${dir}")
    set_property(SOURCE "${CMAKE_SOURCE_DIR}/${src}" TARGET_DIRECTORY ${mod}
                 APPEND PROPERTY COMPILE_OPTIONS ${GABLE_UNFUZZED_OPTIONS})
    gable_skip_precompiled_headers(${mod} "${CMAKE_SOURCE_DIR}/${src}")
  endforeach()
endif()
