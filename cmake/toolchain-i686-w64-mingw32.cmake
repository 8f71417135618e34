# Cross-compiling the 32-bit Windows DLLs with Debian's mingw-w64 toolchain
# (g++-mingw-w64-i686-posix, binutils-mingw-w64-i686):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
# The -posix compilers are the ones whose libstdc++ has std::thread and std::mutex (on winpthread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TAV_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TAV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAV_MINGW_TRIPLET}-windres)
set(CMAKE_NM ${TAV_MINGW_TRIPLET}-nm CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${TAV_MINGW_TRIPLET}-dlltool CACHE FILEPATH "")

# Headers and libraries come from the mingw-w64 sysroot only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TAV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Floating point in SSE registers, as on x86-64: the x87 unit's extra precision would make float
# results differ from the Linux build in the last bit. Every x86 processor since 2001 has SSE2,
# and so does every processor Windows 8 and later run on.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
