# The test suite in the Windows builds: GoogleTest compiled from source for the target (the build
# machine's GoogleTest is a Linux library), and Wine as the emulator that CMake and ctest run the
# test programs with: a 32-bit prefix for the 32-bit build, a 64-bit one for the 64-bit build.
#   TAV_GOOGLETEST_SOURCE_DIR  GoogleTest's sources (default: Debian's googletest package)
#   TAV_WINE                   Wine's loader for the build's programs (default: wine on the PATH
#                              for 32-bit programs, Debian's /usr/lib/wine/wine64 for 64-bit ones)
#   TAV_WINEPREFIX             the Wine prefix the tests run in (default: <build>/wineprefix)
# Giving CMAKE_CROSSCOMPILING_EMULATOR yourself replaces the Wine set-up.

set(TAV_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the target")
if(NOT EXISTS ${TAV_GOOGLETEST_SOURCE_DIR}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${TAV_GOOGLETEST_SOURCE_DIR} "
                      "(scripts/install-deps.sh test installs Debian's googletest)")
endif()

# Only the two static libraries, nothing installed. Threads come from Windows itself, as
# GoogleTest does on MinGW.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TAV_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  # Debian's wine command starts 32-bit programs; its 64-bit loader is not on the PATH.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(wine_arch win64)
    find_program(TAV_WINE NAMES wine64 PATHS /usr/lib/wine DOC "Wine's 64-bit loader, to run the test programs")
  else()
    set(wine_arch win32)
    find_program(TAV_WINE wine DOC "Wine, to run the Windows test programs")
  endif()
  set(TAV_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix of the tests")
  if(TAV_WINE)
    # Headless and quiet: no display, no debug channels, and no offer to install Wine's .NET
    # and browser add-ons into a fresh prefix.
    set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
        WINEPREFIX=${TAV_WINEPREFIX} WINEARCH=${wine_arch} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
        ${TAV_WINE})
  else()
    message(WARNING "No wine found: the Windows tests are built but ctest cannot run them here "
                    "(scripts/install-deps.sh wine, or wine64 for the 64-bit build)")
  endif()
endif()
