# Included by cmake/mingw-w64.cmake right after project(zintra).
#
# A static libcrypto/libssl on Windows needs Windows system libraries that
# CMake's FindOpenSSL only partly adds (ws2_32, crypt32). Find OpenSSL here
# first and complete its imported targets; the project's own
# find_package(OpenSSL) then reuses these targets unchanged.
if(NOT WIN32)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ZintraDelayImports.cmake)

find_package(OpenSSL 3 QUIET)
if(TARGET OpenSSL::Crypto)
  get_target_property(_zintra_ssl_libs OpenSSL::Crypto INTERFACE_LINK_LIBRARIES)
  if(NOT _zintra_ssl_libs)
    set(_zintra_ssl_libs "")
  endif()
  foreach(_zintra_lib IN ITEMS ws2_32 gdi32 crypt32 user32 advapi32)
    if(NOT _zintra_lib IN_LIST _zintra_ssl_libs)
      set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${_zintra_lib})
    endif()
  endforeach()
  unset(_zintra_lib)
  unset(_zintra_ssl_libs)
endif()
