# The CUDA backend of the GPU module `hdr`. It is built whenever nvcc is found,
# unless KORVOHDR_WITH_CUDA is switched off; the emulated backend is always built.
#
# nvcc is not always on PATH: the toolkit's usual home is tried as well.
# Real code for a modest set of architectures keeps the build quick; PTX of the
# newest lets later devices compile the kernels at load.
set(KORVOHDR_HAVE_CUDA OFF)
if(KORVOHDR_WITH_CUDA)
  if(NOT DEFINED CMAKE_CUDA_COMPILER AND NOT DEFINED ENV{CUDACXX}
     AND EXISTS /usr/local/cuda/bin/nvcc)
    set(ENV{CUDACXX} /usr/local/cuda/bin/nvcc)
  endif()
  include(CheckLanguage)
  check_language(CUDA)
  if(CMAKE_CUDA_COMPILER)
    if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
      set(CMAKE_CUDA_ARCHITECTURES
          "75-real;80-real;86-real;89-real;90-real;100-real;120-real;121"
          CACHE STRING "CUDA architectures of the GPU module")
    endif()
    enable_language(CUDA)
    find_package(CUDAToolkit REQUIRED)
    set(KORVOHDR_HAVE_CUDA ON)
    message(STATUS "KorvoHDR: CUDA backend on (${CMAKE_CUDA_COMPILER}, "
                   "architectures ${CMAKE_CUDA_ARCHITECTURES})")
  else()
    message(STATUS "KorvoHDR: nvcc not found, CUDA backend off")
  endif()
else()
  message(STATUS "KorvoHDR: CUDA backend switched off")
endif()

# Adds the CUDA backend to `target`: the kernels, the runtime calls, and the
# static CUDA runtime, so that only the NVIDIA driver is needed at run time.
# The runtime's own symbols stay inside the library.
function(korvohdr_add_cuda_backend target)
  if(NOT KORVOHDR_HAVE_CUDA)
    return()
  endif()
  target_sources(${target} PRIVATE ${ARGN})
  target_compile_definitions(${target} PRIVATE KORVOHDR_HAVE_CUDA=1)
  target_link_libraries(${target} PRIVATE CUDA::cudart_static)
  target_link_options(${target} PRIVATE "LINKER:--exclude-libs,libcudart_static.a")
  set_target_properties(${target} PROPERTIES
    CUDA_STANDARD 17
    CUDA_STANDARD_REQUIRED ON
    CUDA_RUNTIME_LIBRARY None
    CUDA_VISIBILITY_PRESET hidden)
  # Same float discipline as the host code: no fused multiply-add on the device,
  # no fast-math, so the device and host arithmetic stay step for step alike.
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CUDA>:--fmad=false -Xcompiler=-Wall,-Wextra,-ffp-contract=off>)
endfunction()
