# The folders of src/ call one way: run -> gif -> report -> platform. Each
# non-test file may include only its own folder and the folders after it,
# only platform/ includes system headers (an <...h> header: the standard
# library's own have no .h), and only run/ may end the process through quit.
# Run as
#   cmake -DSRC=<repo>/src -P cmake/check_layering.cmake
set(order run gif report platform)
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
    forbid_outside(run "[^_a-z]quit\\(" "only run/ ends the process")
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
