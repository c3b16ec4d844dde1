# The build's revision tag (12 lower-case hexadecimal digits of the git
# revision, zeros outside a git checkout), for the full version text.
find_package(Git QUIET)
set(gable_revision "000000000000")
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=12 HEAD
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    OUTPUT_VARIABLE git_revision OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result ERROR_QUIET)
  if(git_result EQUAL 0 AND git_revision MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${git_revision}000000000000" 0 12 gable_revision)
  endif()
endif()
set(version_header "${CMAKE_BINARY_DIR}/generated/gableversion_rev.h")
set(version_text "#pragma once\n#define LYRIC_REVISION_TAG \"${gable_revision}\"\n")
if(EXISTS "${version_header}")
  file(READ "${version_header}" version_old)
else()
  set(version_old "")
endif()
if(NOT version_old STREQUAL version_text)
  file(WRITE "${version_header}" "${version_text}")
endif()
