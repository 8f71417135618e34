# Installation: the three libraries, the public headers, the CMake package `tavenh` (targets
# tavenh::tavenh32, tavenh::tavimg32, tavenh::tavcnv32) and a pkg-config file per library.
# Every installed file finds the others relative to itself, so an installed tree can be moved
# (cmake --install --prefix DIR works without configuring again).
include(CMakePackageConfigHelpers)

set(TAV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavenh)
set(TAV_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS tavenh32 tavimg32 tavcnv32 EXPORT tavenhTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
    ${PROJECT_SOURCE_DIR}/include/tavtypes.h
    ${PROJECT_SOURCE_DIR}/include/tavimg32.h
    ${PROJECT_SOURCE_DIR}/include/tavcnv32.h
    ${PROJECT_SOURCE_DIR}/include/tavenh32.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT tavenhTargets
  NAMESPACE tavenh::
  FILE tavenhTargets.cmake
  DESTINATION ${TAV_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tavenhConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tavenhConfig.cmake
  INSTALL_DESTINATION ${TAV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tavenhConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/tavenhConfig.cmake
    ${PROJECT_BINARY_DIR}/tavenhConfigVersion.cmake
  DESTINATION ${TAV_INSTALL_CMAKEDIR})

# pkg-config: paths relative to the .pc file's own directory.
file(RELATIVE_PATH _tav_pc_up /prefix/${TAV_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" _tav_pc_up "${_tav_pc_up}")
set(TAV_PC_PREFIX "\${pcfiledir}/${_tav_pc_up}")
# Installed as the system's (a Debian package): the plain prefix, so that pkg-config recognises
# /usr/include and /usr/lib/<triplet> as the system's directories and leaves them out of the flags.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TAV_PC_PREFIX "/usr")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(TAV_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(TAV_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()

function(tav_pkg_config target description requires requires_private)
  get_target_property(TAV_PC_LIBRARY ${target} OUTPUT_NAME)
  if(NOT TAV_PC_LIBRARY)
    set(TAV_PC_LIBRARY ${target})
  endif()
  set(TAV_PC_NAME ${target})
  set(TAV_PC_DESCRIPTION "${description}")
  set(TAV_PC_REQUIRES "${requires}")
  set(TAV_PC_REQUIRES_PRIVATE "${requires_private}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tavlib.pc.in ${PROJECT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${target}.pc DESTINATION ${TAV_INSTALL_PKGCONFIGDIR})
endfunction()

tav_pkg_config(tavenh32 "Image-enhancement operations on images of tavimg32" "tavimg32" "tavcnv32")
tav_pkg_config(tavimg32 "Image-object library of the tavenh family" "" "")
tav_pkg_config(tavcnv32 "Pixel-conversion library of the tavenh family" "" "")
