# SIMD inner loops with Google Highway, through the interface target tav_simd.
#
# On Linux the loops are compiled for every x86 target Highway can reach (SSSE3, SSE4, AVX2,
# AVX-512), and the best one the processor has is chosen at first use (libhwy does the CPU
# detection). The Windows builds use Highway's headers alone, with the one target their compile
# flags allow (SSE2: the baseline of x86-64, and of the 32-bit build through -msse2), so the DLLs
# keep running on any processor with SSE2.
add_library(tav_simd INTERFACE)
if(MINGW)
  set(TAV_HIGHWAY_INCLUDE_DIR /usr/include CACHE PATH "Where Highway's hwy/ headers are")
  if(NOT EXISTS ${TAV_HIGHWAY_INCLUDE_DIR}/hwy/highway.h)
    message(FATAL_ERROR "No Highway headers in ${TAV_HIGHWAY_INCLUDE_DIR} "
                        "(scripts/install-deps.sh simd installs Debian's libhwy-dev)")
  endif()
  # The host's include folder holds the host's C library too: give the cross compiler a folder
  # with Highway's headers only.
  set(headers ${CMAKE_BINARY_DIR}/highway-headers)
  file(MAKE_DIRECTORY ${headers})
  file(CREATE_LINK ${TAV_HIGHWAY_INCLUDE_DIR}/hwy ${headers}/hwy SYMBOLIC)
  target_include_directories(tav_simd SYSTEM INTERFACE ${headers})
  target_compile_definitions(tav_simd INTERFACE HWY_COMPILE_ONLY_STATIC)
else()
  find_package(hwy CONFIG REQUIRED)
  target_link_libraries(tav_simd INTERFACE hwy::hwy)
endif()

# TAV_SIMD_DISABLED_TARGETS leaves Highway targets out of the build, in the form
# HWY_DISABLED_TARGETS takes ("HWY_SSSE3|HWY_SSE4"); the scalar and baseline targets stay. The
# fuzz build keeps only the ones its processors run, since every instrumented copy of the
# unrolled loops costs compile time.
set(TAV_SIMD_DISABLED_TARGETS "" CACHE STRING "Highway targets left out, as in HWY_SSSE3|HWY_SSE4")
if(TAV_SIMD_DISABLED_TARGETS)
  target_compile_definitions(tav_simd INTERFACE "HWY_DISABLED_TARGETS=(${TAV_SIMD_DISABLED_TARGETS})")
endif()
