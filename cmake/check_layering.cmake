# The folders of src/ call one way: run -> report -> gif -> platform. Each
# non-test file may include only its own folder and the folders after it,
# only platform/ includes system headers (an <...h> header: the standard
# library's own have no .h), and nothing below run/ ends the process: no
# quit, exit, _exit, _Exit, abort or process_exit outside run/ and the
# platform's process and signal services.
# Run as
#   cmake -DSRC=<repo>/src -P cmake/check_layering.cmake
set(order run report gif platform)
set(faults "")

# Lines of `file` that match `pattern` are faults outside the folder `home`.
function(forbid_outside home pattern what)
  if(NOT folder STREQUAL "${home}")
    file(STRINGS ${file} found REGEX "${pattern}")
    if(found)
      list(APPEND faults "${what}: ${file}: ${found}")
      set(faults "${faults}" PARENT_SCOPE)
    endif()
  endif()
endfunction()
foreach(folder IN LISTS order)
  list(FIND order ${folder} rank)
  file(GLOB files ${SRC}/${folder}/*.h ${SRC}/${folder}/*.cc)
  foreach(file IN LISTS files)
    if(file MATCHES "_test\\.cc$")
      continue()
    endif()
    file(STRINGS ${file} includes REGEX "^#include \"[a-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z_]+)/.*" "\\1" target "${line}")
      list(FIND order ${target} target_rank)
      if(target_rank GREATER_EQUAL 0 AND target_rank LESS rank)
        list(APPEND faults "${folder}/ may not include ${target}/: ${file}: ${line}")
      endif()
    endforeach()
    forbid_outside(platform "^#include <[^>]*\\.h>" "only platform/ includes system headers")
    if(NOT folder STREQUAL "run" AND NOT file MATCHES "/platform/(process|interrupt)[_a-z0-9]*\\.(cc|h)$")
      file(STRINGS ${file} found REGEX "(^|[^_a-zA-Z0-9.>])(quit|exit|_exit|_Exit|abort|process_exit|ExitProcess)[ \t]*\\(")
      if(found)
        list(APPEND faults "only run/ ends the process: ${file}: ${found}")
      endif()
    endif()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
