# Finds what the Python module lyric.gable needs: the interpreter, pybind11
# and numpy. Sets GABLE_PYTHON_FOUND.
set(GABLE_PYTHON_FOUND OFF)
find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
if(Python3_FOUND)
  set(PYTHON_EXECUTABLE "${Python3_EXECUTABLE}" CACHE FILEPATH "Interpreter the Python module is built for")
  find_package(pybind11 CONFIG QUIET)
  if(pybind11_FOUND)
    execute_process(COMMAND "${Python3_EXECUTABLE}" -c "import numpy"
                    RESULT_VARIABLE gable_numpy_missing OUTPUT_QUIET ERROR_QUIET)
    if(gable_numpy_missing EQUAL 0)
      set(GABLE_PYTHON_FOUND ON)
    endif()
  endif()
endif()
