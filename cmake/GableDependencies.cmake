# Third-party packages, all from Debian.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(Imath CONFIG REQUIRED)
find_package(OpenEXR CONFIG REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)
find_package(OpenCL REQUIRED)
find_package(embree 3 CONFIG REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs)

# Standalone asio is header only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(gable_asio INTERFACE)
target_include_directories(gable_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(gable_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
# asio allocates handler memory with aligned_alloc or with operator new
# depending on which standard headers a translation unit included before it;
# two units that differ would free one kind of memory as the other. One way
# for every unit.
target_compile_definitions(gable_asio INTERFACE ASIO_DISABLE_STD_ALIGNED_ALLOC)

# The Khronos C++ wrapper over OpenCL 1.2 (what PoCL and most GPUs offer).
add_library(gable_opencl INTERFACE)
target_link_libraries(gable_opencl INTERFACE OpenCL::OpenCL)
target_compile_definitions(gable_opencl INTERFACE
  CL_TARGET_OPENCL_VERSION=120 CL_HPP_TARGET_OPENCL_VERSION=120
  CL_HPP_MINIMUM_OPENCL_VERSION=120 CL_HPP_ENABLE_EXCEPTIONS)
