# Files that instantiate Boost.Beast's stream, HTTP and WebSocket code cost
# most of a sanitized build: under ASan+UBSan code generation for them takes
# minutes per file at -O1 and about half that at -O0. The sanitizer presets
# set ZINTRA_HEAVY_FILE_FLAGS (-O0) for them; other builds leave it empty.
set(ZINTRA_HEAVY_FILE_FLAGS "" CACHE STRING "Extra compile flags for the Beast-heavy files (sanitizer presets: -O0)")

function(zintra_heavy_files)
  if(ZINTRA_HEAVY_FILE_FLAGS)
    separate_arguments(flags UNIX_COMMAND "${ZINTRA_HEAVY_FILE_FLAGS}")
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${flags})
  endif()
endfunction()
