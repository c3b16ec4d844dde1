# The embedded resource table: data tables converted from GABLE_DATA_DIR, the
# ICC profiles, our generated spectra, colour scales and logos, and every
# OpenCL source under resources/cl/. gable_resgen (tools/resgen) makes the
# files and then the source that embeds them into gable_common.
if(NOT TARGET gable_common)
  return()
endif()

if(NOT EXISTS "${GABLE_DATA_DIR}/cie1931_2deg_xbar_5nm.txt")
  message(FATAL_ERROR "GABLE_DATA_DIR (${GABLE_DATA_DIR}) does not hold the measured data tables; "
                      "set it to the shared data folder.")
endif()

add_executable(gable_resgen
  "${CMAKE_SOURCE_DIR}/tools/resgen/main.cpp"
  "${CMAKE_SOURCE_DIR}/tools/resgen/spectrafit.cpp"
  "${CMAKE_SOURCE_DIR}/tools/resgen/images.cpp")
target_include_directories(gable_resgen PRIVATE "${CMAKE_SOURCE_DIR}")
target_link_libraries(gable_resgen PRIVATE PNG::PNG)
# The spectrum fits take a few seconds optimised; keep them quick in debug
# builds too.
target_compile_options(gable_resgen PRIVATE -O2)

set(res_dir "${CMAKE_BINARY_DIR}/generated/resources")
set(res_files
  data/cie1931_xbar_2deg.txt data/cie1931_ybar_2deg.txt data/cie1931_zbar_2deg.txt
  data/cie1951_ybar_scotopic.txt data/illuminant_d65.txt
  data/primary_r.txt data/primary_g.txt data/primary_b.txt
  data/hosek-rad.txt data/hosek-coef.txt data/hosek-solar.txt
  data/preetham_S0.txt data/preetham_S1.txt data/preetham_S2.txt
  data/preetham_kg.txt data/preetham_ko.txt data/preetham_kwa.txt data/preetham_sun.txt
  data/sun-am0.txt data/sun-atm-abs.txt data/xyz-basepeaks.txt
  icc/srgb.icc icc/adobergb.icc icc/prophotorgb.icc icc/xyzrgb.icc
  img/watermark.png img/dravel-logo.png
  scales/grey.png scales/hue.png scales/thermal.png)
set(res_inputs
  cie1931_2deg_xbar_5nm.txt cie1931_2deg_ybar_5nm.txt cie1931_2deg_zbar_5nm.txt
  cie1951_scotopic_vprime_5nm.txt cie_illuminant_d65_5nm.txt
  hosek_rad.txt hosek_coef.txt hosek_solar.txt
  cie_daylight_s0_10nm_380_780.txt cie_daylight_s1_10nm_380_780.txt cie_daylight_s2_10nm_380_780.txt
  preetham_kg_41.txt preetham_ko_41.txt preetham_kwa_41.txt preetham_sun_41.txt
  sun_am0_g173_etr.txt sun_atm_tau_g173_derived.txt
  icc/iccfree_sRGB.icc icc/iccfree_compatibleWithAdobeRGB1998.icc icc/argyll_ProPhoto.icm)
list(TRANSFORM res_inputs PREPEND "${GABLE_DATA_DIR}/" OUTPUT_VARIABLE res_input_paths)
list(TRANSFORM res_files PREPEND "${res_dir}/" OUTPUT_VARIABLE res_output_paths)

add_custom_command(
  OUTPUT ${res_output_paths}
  COMMAND gable_resgen data "${GABLE_DATA_DIR}" "${res_dir}"
  DEPENDS gable_resgen ${res_input_paths}
  COMMENT "Converting data tables and generating spectra, profiles and images"
  VERBATIM)

file(GLOB res_cl_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/resources/cl/*.cl")
set(res_args)
foreach(rel IN LISTS res_files)
  list(APPEND res_args "/${rel}=${res_dir}/${rel}")
endforeach()
foreach(cl IN LISTS res_cl_sources)
  get_filename_component(cl_name "${cl}" NAME)
  list(APPEND res_args "/cl/${cl_name}=${cl}")
endforeach()

set(res_source "${CMAKE_BINARY_DIR}/generated/resourcedata.cpp")
set(res_index "${CMAKE_BINARY_DIR}/generated/resourceindex.inc")
add_custom_command(
  OUTPUT "${res_source}" "${res_index}"
  COMMAND gable_resgen embed "${res_source}" "${res_index}" ${res_args}
  DEPENDS gable_resgen ${res_output_paths} ${res_cl_sources}
  COMMENT "Embedding resources"
  VERBATIM)
target_sources(gable_common PRIVATE "${res_source}" "${res_index}")
set_source_files_properties("${res_index}" PROPERTIES HEADER_FILE_ONLY ON)

# The colour tools read the resource table; gabletypes leaves them out.
target_sources(gable_common PRIVATE "${CMAKE_SOURCE_DIR}/gabletypes/colortools.cpp")
