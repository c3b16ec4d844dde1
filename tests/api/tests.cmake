# The C API is tested through the shared library alone, as a host uses it;
# the OpenCL runtime tells independently which devices there are.
set(GABLE_TEST_LIBS gable OpenCL::OpenCL)
# Nothing of the engine is seen, so none of its precompiled headers.
set(GABLE_TEST_PCH "")

# A host written in C against the header alone, as a user builds one. It
# renders under a render lock of its own (the lock lives in the temporary
# folder when no runtime folder is given).
if(NOT TARGET test_api_c_host)
  add_executable(test_api_c_host "${CMAKE_CURRENT_LIST_DIR}/c_host.c")
  set_target_properties(test_api_c_host PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(test_api_c_host PRIVATE -Wall -Wextra -pedantic)
  target_compile_definitions(test_api_c_host PRIVATE _POSIX_C_SOURCE=200809L)
  target_include_directories(test_api_c_host PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(test_api_c_host PRIVATE gable Threads::Threads m)
  if(GABLE_SANITIZED)
    # The engine's C++ code needs the C++ part of the sanitizers' runtime,
    # which only the C++ driver links into an executable.
    set_target_properties(test_api_c_host PROPERTIES LINKER_LANGUAGE CXX)
  endif()
  set(c_host_tmp "${CMAKE_BINARY_DIR}/c-host-tmp")
  file(MAKE_DIRECTORY "${c_host_tmp}")
  add_test(NAME api_c_host COMMAND test_api_c_host)
  set_tests_properties(api_c_host PROPERTIES ENVIRONMENT "XDG_RUNTIME_DIR=;TMPDIR=${c_host_tmp}" TIMEOUT 600)
endif()
