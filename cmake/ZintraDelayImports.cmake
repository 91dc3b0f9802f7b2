# Delay-loaded system DLLs for the Windows build (included by
# ZintraWindowsDeps.cmake right after project(zintra)).
#
# Windows loads a program's static imports from the program's own folder
# first, unless the DLL is one of its KnownDLLs (always taken from System32).
# Every other DLL the program or a static dependency links (crypt32 for the
# certificate store, mswsock for Asio's AcceptEx) is imported through a
# delay-load import library instead: its first call loads it with
# LoadLibrary, after Zintra.exe has limited the DLL search to System32
# (restrictDllSearchToSystem in src/platform/win32/system_library.hpp).
#
# The delay-load libraries are made from MinGW's own import libraries (every
# function they export) with dlltool --output-delaylib, under the same
# names (libcrypt32.a), in a folder searched before the MinGW sysroot: a
# plain "crypt32" on any link line, ours or a package's, gets the delay-load
# one. scripts/build-windows.sh checks that each .exe imports KnownDLLs only.
set(ZINTRA_DELAY_LOADED_DLLS crypt32 mswsock)

set(_zintra_delay_dir ${CMAKE_BINARY_DIR}/delay-imports)
file(MAKE_DIRECTORY ${_zintra_delay_dir})
if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL ${ZINTRA_MINGW_TRIPLE}-dlltool REQUIRED)
endif()
foreach(_zintra_dll IN LISTS ZINTRA_DELAY_LOADED_DLLS)
  find_library(_zintra_import_lib_${_zintra_dll} ${_zintra_dll} REQUIRED NO_CACHE)
  set(_zintra_import_lib ${_zintra_import_lib_${_zintra_dll}})
  execute_process(COMMAND ${CMAKE_NM} ${_zintra_import_lib} OUTPUT_VARIABLE _zintra_symbols
    COMMAND_ERROR_IS_FATAL ANY)
  # Functions only ("T" thunks); a delay-load import cannot carry data.
  string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z_][A-Za-z0-9_@]*" _zintra_functions "${_zintra_symbols}")
  list(TRANSFORM _zintra_functions REPLACE "^[0-9a-f]+ T " "")
  list(REMOVE_DUPLICATES _zintra_functions)
  list(LENGTH _zintra_functions _zintra_count)
  if(_zintra_count EQUAL 0)
    message(FATAL_ERROR "${_zintra_import_lib}: no function to import")
  endif()
  list(JOIN _zintra_functions "\n" _zintra_exports)
  file(WRITE ${_zintra_delay_dir}/${_zintra_dll}.def "LIBRARY ${_zintra_dll}.dll\nEXPORTS\n${_zintra_exports}\n")
  # Relative names: dlltool names its symbols after the output path, which
  # then stays out of the program.
  execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${_zintra_dll}.def
      --dllname ${_zintra_dll}.dll --output-delaylib lib${_zintra_dll}.a
    WORKING_DIRECTORY ${_zintra_delay_dir} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
link_directories(BEFORE ${_zintra_delay_dir})
# For LINK_DEPENDS: a program is linked anew when they are made anew.
list(TRANSFORM ZINTRA_DELAY_LOADED_DLLS REPLACE "(.+)" "${_zintra_delay_dir}/lib\\1.a"
  OUTPUT_VARIABLE ZINTRA_DELAY_IMPORT_LIBS)
unset(_zintra_dll)
unset(_zintra_import_lib)
unset(_zintra_symbols)
unset(_zintra_functions)
unset(_zintra_count)
unset(_zintra_exports)
unset(_zintra_delay_dir)
