# SIMD inner loops with Google Highway, through the interface target tav_simd.
#
# The loops are compiled for several x86 targets and the best one the processor has is chosen at
# first use (Highway's processor detection). On Linux that is every target Highway can reach
# (SSSE3, SSE4, AVX2, AVX-512), with Debian's libhwy. The Windows builds compile Highway's
# run-time part (targets.cc, per_target.cc) for their target from Debian's highway source
# package, the version of libhwy-dev's headers, as the tests build GoogleTest from Debian's
# sources; their loops are compiled for SSSE3, SSE4 and AVX2 beside the SSE2 baseline the compile
# flags allow, so the DLLs still run on any processor with SSE2.
add_library(tav_simd INTERFACE)
if(MINGW)
  set(TAV_HIGHWAY_SOURCE_DIR /usr/src/highway CACHE PATH "Highway's sources, built for the target")
  if(NOT EXISTS ${TAV_HIGHWAY_SOURCE_DIR}/hwy/targets.cc)
    message(FATAL_ERROR "No Highway sources in ${TAV_HIGHWAY_SOURCE_DIR} "
                        "(scripts/install-deps.sh windows unpacks Debian's highway source package)")
  endif()
  # Highway lists AVX2 among the targets 32-bit compilers may fail to build; this one builds it,
  # and the Windows test suite runs it. AVX-512 stays out of both Windows builds: it would cost
  # compile time for a target few of the DLLs' users have. The definition goes to every source
  # that includes Highway, its own included.
  set(definitions "HWY_BROKEN_TARGETS=(HWY_AVX3|HWY_AVX3_DL)")
  target_compile_definitions(tav_simd INTERFACE ${definitions})
  # GCC keeps 64-bit Windows frames at 16-byte alignment (their unwinding allows no realigned
  # frame), yet may spill a 32-byte vector with an aligned move: the assembler writes every aligned
  # vector move as an unaligned one, which is as fast on aligned data and never faults. The 32-bit
  # build realigns the frames that need it; the option costs it nothing.
  set(options -Wa,-muse-unaligned-vector-move)
  target_compile_options(tav_simd INTERFACE ${options})
  add_library(tav_hwy STATIC ${TAV_HIGHWAY_SOURCE_DIR}/hwy/targets.cc ${TAV_HIGHWAY_SOURCE_DIR}/hwy/per_target.cc)
  # Highway's headers from its sources alone (the host's include folder holds the host's C
  # library too); its own sources are compiled as Highway writes them, without our warnings.
  target_include_directories(tav_hwy SYSTEM PUBLIC ${TAV_HIGHWAY_SOURCE_DIR})
  target_compile_definitions(tav_hwy PUBLIC ${definitions})
  target_compile_options(tav_hwy PRIVATE ${options} -w)
  target_link_libraries(tav_simd INTERFACE tav_hwy)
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

# tav_optimized: the optimisation of the libraries' own sources (not the tests'). At -O2 the
# mingw compilers leave Highway's helpers and the kernels' lambdas out of line (a lookup kernel
# calls a lambda that takes its mask in memory), and the image library's histogram counts slowly:
# the DLLs took up to five times the Linux library's time on the same AVX2 loops. At -O3 they
# inline them, as the Linux release build does; RelWithDebInfo, the default build type, keeps
# its debugging information. tav_simd_kernels is tav_simd with it.
add_library(tav_optimized INTERFACE)
if(MINGW)
  target_compile_options(tav_optimized INTERFACE $<$<CONFIG:RelWithDebInfo>:-O3>)
endif()
add_library(tav_simd_kernels INTERFACE)
target_link_libraries(tav_simd_kernels INTERFACE tav_simd tav_optimized)
