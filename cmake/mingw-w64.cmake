# Toolchain: Windows x86-64 with Debian's MinGW-w64 cross compilers (posix
# thread model, so std::thread/std::jthread work), fully static executables
# (libgcc, libstdc++ and winpthread linked in: Zintra.exe needs no MinGW DLL).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#     -DZINTRA_MINGW_PREFIXES="<openssl prefix>;<libjpeg prefix>;<headers dir>"
#
# scripts/build-windows.sh cross-builds the dependencies and passes all of this.
#
#   ZINTRA_MINGW_PREFIXES  install prefixes (include/, lib/) of cross-built
#                          dependencies; the only places besides the MinGW
#                          sysroot where headers, libraries and packages are
#                          looked for. The host's /usr/include never is.
#   ZINTRA_MINGW_ZLIB      install prefix of the cross-built zlib; defaults to
#                          the environment's ZINTRA_WIN_ZLIB, which
#                          scripts/windows-deps.sh exports (added to the
#                          prefixes above)
#   ZINTRA_MINGW_TRIPLE    target triple (x86_64-w64-mingw32)
#   ZINTRA_MINGW_SUFFIX    compiler name suffix (-posix)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

if(NOT ZINTRA_MINGW_TRIPLE)
  set(ZINTRA_MINGW_TRIPLE x86_64-w64-mingw32)
endif()
if(NOT DEFINED ZINTRA_MINGW_SUFFIX)
  set(ZINTRA_MINGW_SUFFIX -posix)
endif()
# try_compile projects re-read this file: hand them the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
  ZINTRA_MINGW_TRIPLE ZINTRA_MINGW_SUFFIX ZINTRA_MINGW_PREFIXES ZINTRA_MINGW_ZLIB)
if(NOT ZINTRA_MINGW_ZLIB AND DEFINED ENV{ZINTRA_WIN_ZLIB})
  set(ZINTRA_MINGW_ZLIB "$ENV{ZINTRA_WIN_ZLIB}" CACHE PATH "Install prefix of the cross-built zlib")
endif()

set(CMAKE_C_COMPILER ${ZINTRA_MINGW_TRIPLE}-gcc${ZINTRA_MINGW_SUFFIX})
set(CMAKE_CXX_COMPILER ${ZINTRA_MINGW_TRIPLE}-g++${ZINTRA_MINGW_SUFFIX})
set(CMAKE_RC_COMPILER ${ZINTRA_MINGW_TRIPLE}-windres)
# The gcc-ar wrappers also handle LTO objects.
set(CMAKE_AR ${ZINTRA_MINGW_TRIPLE}-gcc-ar${ZINTRA_MINGW_SUFFIX} CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${ZINTRA_MINGW_TRIPLE}-gcc-ranlib${ZINTRA_MINGW_SUFFIX} CACHE FILEPATH "Ranlib")

# Search only the MinGW sysroot and the dependency prefixes for target files;
# programs (perl, nasm, ...) come from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZINTRA_MINGW_TRIPLE} ${ZINTRA_MINGW_PREFIXES} ${ZINTRA_MINGW_ZLIB})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
if(NOT DEFINED OPENSSL_USE_STATIC_LIBS)
  set(OPENSSL_USE_STATIC_LIBS ON)
endif()

# Release at -O2 (as Debian and the native RelWithDebInfo build): MinGW's
# GCC 12 at -O3 reports false -Wrestrict errors inside std::string.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags for Release builds")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Right after project(zintra): give the static OpenSSL targets the Windows
# system libraries they need (see the file).
if(NOT DEFINED CMAKE_PROJECT_zintra_INCLUDE)
  set(CMAKE_PROJECT_zintra_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/ZintraWindowsDeps.cmake)
endif()
