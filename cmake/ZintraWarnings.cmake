# Sanitizer builds (the asan and tsan presets) keep -Wnull-dereference off: with
# the sanitizers' checks inlined, GCC 12 reports null paths inside libstdc++
# (std::vector::resize) that the plain build never takes.
option(ZINTRA_SANITIZED "A sanitizer build" OFF)

# Strict warnings for our own targets; third-party headers come in as SYSTEM.
function(zintra_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
      -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual -Wimplicit-fallthrough)
    if(NOT ZINTRA_SANITIZED)
      target_compile_options(${target} PRIVATE -Wnull-dereference)
    endif()
    if(ZINTRA_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# A library of ours: sources under src/<name>, headers included as "<name>/x.hpp".
function(zintra_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  zintra_warnings(${name})
endfunction()
