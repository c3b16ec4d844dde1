# Profile-guided optimisation (GCC). A build with GABLE_PROFILE_GENERATE=<dir>
# makes instrumented objects: each program built from them writes its branch
# and call counts under <dir> when it exits. A build with
# GABLE_PROFILE_USE=<dir> compiles from those counts: hot paths laid out and
# inlined by how often they ran, cold code out of the way. Code the training
# never ran is compiled as it is without a profile. Object names are kept
# relative to the build folder, so the two builds may live in different
# folders. scripts/build-pgo.sh does both builds and the training run between.
set(GABLE_PROFILE_GENERATE "" CACHE PATH "Build instrumented objects that write their profile under this folder")
set(GABLE_PROFILE_USE "" CACHE PATH "Build with the profile under this folder")

if(GABLE_PROFILE_GENERATE OR GABLE_PROFILE_USE)
  if(GABLE_PROFILE_GENERATE AND GABLE_PROFILE_USE)
    message(FATAL_ERROR "GABLE_PROFILE_GENERATE and GABLE_PROFILE_USE exclude each other")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT CMAKE_C_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "A profile-guided build needs GCC (the compiler here is ${CMAKE_CXX_COMPILER_ID})")
  endif()
  if(GABLE_SANITIZED)
    message(FATAL_ERROR "A profile-guided build cannot also be a sanitizer build")
  endif()
endif()

if(GABLE_PROFILE_GENERATE)
  # Render threads update the counts side by side.
  add_compile_options(-fprofile-generate=${GABLE_PROFILE_GENERATE} -fprofile-update=atomic
                      -fprofile-prefix-path=${CMAKE_BINARY_DIR})
  add_link_options(-fprofile-generate=${GABLE_PROFILE_GENERATE})
elseif(GABLE_PROFILE_USE)
  if(NOT IS_DIRECTORY "${GABLE_PROFILE_USE}")
    message(FATAL_ERROR "GABLE_PROFILE_USE: no profile folder ${GABLE_PROFILE_USE} (scripts/build-pgo.sh makes one)")
  endif()
  add_compile_options(-fprofile-use=${GABLE_PROFILE_USE} -fprofile-partial-training
                      -fprofile-prefix-path=${CMAKE_BINARY_DIR} -Wno-missing-profile)
endif()
