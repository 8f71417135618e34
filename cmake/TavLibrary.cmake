include(TavWindows)

# Properties shared by the three libraries: interface version, public headers and, on Windows,
# the DLL name and its module-definition file (export names and ordinals).
function(tav_library target dll_name def_file)
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${TAV_SOVERSION})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(NOT WIN32)
    # Installed side by side: each library finds its siblings in its own directory, also when
    # the program that loads it has a RUNPATH of its own (which does not reach a library's needs).
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
  if(WIN32)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${dll_name} PREFIX "" IMPORT_PREFIX "lib")
    target_sources(${target} PRIVATE ${def_file})
    tav_windows_dll(${target} ${dll_name} ${def_file})
  endif()
endfunction()
