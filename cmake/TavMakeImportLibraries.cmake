# Makes the two import libraries of a freshly linked DLL (see TavWindows.cmake):
#   cmake -D NM=... -D DLLTOOL=... -D DLL=X.dll -D DEF=x.def -D BY_NAME=libX.dll.a
#         -D BY_ORDINAL=libX-ordinals.a -D WORK_PREFIX=dir/X -P TavMakeImportLibraries.cmake
# Each entry of the .def file ("Name @ordinal") gets the argument size of its __stdcall symbol
# _Name@N from the DLL's symbol table. An entry without one (a function that is not __stdcall)
# is written undecorated, so callers of a 32-bit DLL compiled against the header fail to link
# with it, and the export check names it. A 64-bit DLL has no decorated symbols: all its entries
# are written as they stand, which is how its callers name them.
cmake_minimum_required(VERSION 3.20)

foreach(var NM DLLTOOL DLL DEF BY_NAME BY_ORDINAL WORK_PREFIX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "TavMakeImportLibraries: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${NM} -g --defined-only ${DLL}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${DLL}")
endif()
string(REGEX MATCHALL "[ \t]T _[A-Za-z0-9_]+@[0-9]+\n" stdcall_symbols "${symbols}")
foreach(line IN LISTS stdcall_symbols)
  string(REGEX MATCH "_([A-Za-z0-9_]+)@([0-9]+)" _ "${line}")
  set(size_of_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()

file(STRINGS ${DEF} lines)
set(in_exports FALSE)
set(by_name "")
set(by_ordinal "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ";.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  elseif(line MATCHES "^EXPORTS$")
    set(in_exports TRUE)
  elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)(([ \t]+(NONAME|PRIVATE|DATA))*)$")
    set(name ${CMAKE_MATCH_1})
    set(ordinal ${CMAKE_MATCH_2})
    set(flags "${CMAKE_MATCH_3}")
    if(DEFINED size_of_${name})
      set(name ${name}@${size_of_${name}})
    endif()
    string(APPEND by_name "    ${name} @${ordinal}${flags}\n")
    string(REGEX REPLACE "[ \t]+NONAME" "" flags "${flags}")
    string(APPEND by_ordinal "    ${name} @${ordinal} NONAME${flags}\n")
  elseif(in_exports)
    message(FATAL_ERROR "${DEF}: cannot read export entry '${line}'")
  endif()
endforeach()
if(by_name STREQUAL "")
  message(FATAL_ERROR "${DEF}: no exports")
endif()

get_filename_component(dll_name ${DLL} NAME)
file(WRITE ${WORK_PREFIX}.decorated.def "LIBRARY ${dll_name}\nEXPORTS\n${by_name}")
file(WRITE ${WORK_PREFIX}.ordinals.def "LIBRARY ${dll_name}\nEXPORTS\n${by_ordinal}")

# dlltool names the archive members and the import descriptor's symbols after the output file;
# it writes a bare file name in the working directory so they do not carry the build path.
function(make_import_library def lib)
  get_filename_component(lib_name ${lib} NAME)
  get_filename_component(work_dir ${WORK_PREFIX} DIRECTORY)
  file(REMOVE ${lib} ${work_dir}/${lib_name})
  execute_process(
    COMMAND ${DLLTOOL} --kill-at --input-def ${def} --dllname ${dll_name} --output-lib ${lib_name}
    WORKING_DIRECTORY ${work_dir}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${DLLTOOL} failed to make ${lib} from ${def}")
  endif()
  if(NOT work_dir STREQUAL "" AND NOT "${work_dir}/${lib_name}" STREQUAL "${lib}")
    file(RENAME ${work_dir}/${lib_name} ${lib})
  endif()
endfunction()

make_import_library(${WORK_PREFIX}.decorated.def ${BY_NAME})
make_import_library(${WORK_PREFIX}.ordinals.def ${BY_ORDINAL})
