# The Windows DLLs built with mingw-w64, 32-bit or 64-bit: exports under their plain names at the
# ordinals of the .def files, the compiler's runtime linked in, and TAVENH32 importing its two
# siblings by ordinal.
#
# How the names fit together on 32-bit x86. A __stdcall function with 20 bytes of arguments,
# TavInvert, is the object symbol _TavInvert@20; the .def files list the plain name TavInvert.
# The linker matches the two and exports the plain name at the .def ordinal; by default it warns
# that it did so ("resolving _TavInvert by linking to _TavInvert@20"), --enable-stdcall-fixup
# says that this is intended. The import library the linker writes beside the DLL, though, only
# knows the plain name, _TavInvert, which callers compiled against the header (they reference
# _TavInvert@20) cannot link with. So after each DLL is linked its import libraries are made
# again with dlltool from a decorated copy of the .def file (TavInvert@20 @10), the argument
# sizes read back from the DLL's own symbol table, with --kill-at so that the DLL is entered
# under the plain name:
#   lib<DLL>.dll.a        the target's import library, by name (applications, tests)
#   lib<DLL>-ordinals.a   the same entries by ordinal only (NONAME), which TAVENH32 links with
# The DLLs themselves keep exporting both names and ordinals.
#
# On x86-64 there is one calling convention and no decoration: the symbol is TavInvert, the .def
# file's name as it stands. The import libraries are made the same way, from an undecorated copy.

if(MINGW)
  # libgcc, libstdc++ and winpthread go into every DLL and program, so they depend on system
  # DLLs and each other only. Nothing but plain C crosses a DLL boundary, so each module having
  # its own copy of the runtime is harmless.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # The links are kept free of warnings too.
  if(TAV_WERROR)
    add_link_options(-Wl,--fatal-warnings)
  endif()
  # Programs find their DLLs in their own folder first: every DLL and program of the build goes
  # into bin/, so the tests and the client program run from there as they would on Windows.
  if(NOT CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  endif()
endif()

set(TAV_IMPORT_LIBRARY_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TavMakeImportLibraries.cmake)

# Where the by-ordinal import libraries and the decorated .def files are written.
set(TAV_IMPORT_DIR ${CMAKE_BINARY_DIR}/import)

# Called by tav_library() for each DLL, in the directory that creates it.
function(tav_windows_dll target dll_name def_file)
  if(NOT MINGW)
    return()
  endif()
  if(NOT CMAKE_NM OR NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "The Windows build needs nm and dlltool of the mingw-w64 binutils")
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
  endif()
  get_filename_component(def_file "${def_file}" ABSOLUTE)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${def_file} ${TAV_IMPORT_LIBRARY_SCRIPT})
  file(MAKE_DIRECTORY ${TAV_IMPORT_DIR})
  set(base ${TAV_IMPORT_DIR}/${dll_name})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -D NM=${CMAKE_NM}
      -D DLLTOOL=${CMAKE_DLLTOOL}
      -D DLL=$<TARGET_FILE:${target}>
      -D DEF=${def_file}
      -D BY_NAME=$<TARGET_LINKER_FILE:${target}>
      -D BY_ORDINAL=${TAV_IMPORT_DIR}/lib${dll_name}-ordinals.a
      -D WORK_PREFIX=${base}
      -P ${TAV_IMPORT_LIBRARY_SCRIPT}
    BYPRODUCTS ${TAV_IMPORT_DIR}/lib${dll_name}-ordinals.a ${base}.decorated.def ${base}.ordinals.def
    WORKING_DIRECTORY ${TAV_IMPORT_DIR}
    COMMENT "Import libraries of ${dll_name}.dll, by name and by ordinal"
    VERBATIM)
endfunction()

# tav_windows_import_by_ordinal(target sibling...): links `target` against the by-ordinal import
# libraries of the siblings instead of their by-name ones. Only the target's own link changes:
# whoever links `target` still gets the siblings it names publicly, by name.
function(tav_windows_import_by_ordinal target)
  if(NOT MINGW)
    return()
  endif()
  get_target_property(libs ${target} LINK_LIBRARIES)
  foreach(sibling IN LISTS ARGN)
    if(NOT sibling IN_LIST libs)
      message(FATAL_ERROR "${target} does not link ${sibling}")
    endif()
    get_target_property(dll_name ${sibling} OUTPUT_NAME)
    list(TRANSFORM libs REPLACE "^${sibling}$" "${TAV_IMPORT_DIR}/lib${dll_name}-ordinals.a")
    add_dependencies(${target} ${sibling})
  endforeach()
  set_property(TARGET ${target} PROPERTY LINK_LIBRARIES ${libs})
endfunction()
