# The program's sources, for the main build and the fuzz build alike:
#   PICTOLL_SOURCES     everything but the entry point and the tests
#   PICTOLL_MAIN        the entry point
#   PICTOLL_UNIT_TESTS  the unit tests beside the code
# Files without a system in their name are found by globbing; each system's
# files (platform/, and a test elsewhere of what only one system does) are
# listed here by hand, by their path under src/.
get_filename_component(PICTOLL_SRC ${CMAKE_CURRENT_LIST_DIR}/../src ABSOLUTE)

set(PICTOLL_PLATFORM_POSIX
    arguments_posix.cc console_posix.cc dir_search_posix.cc file_posix.cc interrupt_posix.cc
    last_bytes_posix.cc process_posix.cc read_ahead_posix.cc workers_posix.cc)
list(TRANSFORM PICTOLL_PLATFORM_POSIX PREPEND platform/)
set(PICTOLL_PLATFORM_POSIX_TESTS
    console_posix_test.cc dir_search_posix_test.cc file_posix_test.cc interrupt_posix_test.cc)
list(TRANSFORM PICTOLL_PLATFORM_POSIX_TESTS PREPEND platform/)
list(APPEND PICTOLL_PLATFORM_POSIX_TESTS report/line_file_posix_test.cc)
set(PICTOLL_PLATFORM_WIN32
    arguments_win32.cc console_win32.cc dir_search_win32.cc file_win32.cc output_file_win32.cc
    interrupt_win32.cc process_win32.cc read_ahead_win32.cc wide_path_win32.cc workers_win32.cc)
list(TRANSFORM PICTOLL_PLATFORM_WIN32 PREPEND platform/)
set(PICTOLL_PLATFORM_WIN32_TESTS)

if(WIN32)
  set(PICTOLL_PLATFORM ${PICTOLL_PLATFORM_WIN32})
  set(PICTOLL_PLATFORM_TESTS ${PICTOLL_PLATFORM_WIN32_TESTS})
else()
  set(PICTOLL_PLATFORM ${PICTOLL_PLATFORM_POSIX})
  set(PICTOLL_PLATFORM_TESTS ${PICTOLL_PLATFORM_POSIX_TESTS})
endif()
list(TRANSFORM PICTOLL_PLATFORM PREPEND ${PICTOLL_SRC}/)
list(TRANSFORM PICTOLL_PLATFORM_TESTS PREPEND ${PICTOLL_SRC}/)

set(PICTOLL_MAIN ${PICTOLL_SRC}/run/main.cc)

file(GLOB_RECURSE pictoll_all CONFIGURE_DEPENDS ${PICTOLL_SRC}/*.cc)
set(pictoll_system_files ${pictoll_all})
list(FILTER pictoll_system_files INCLUDE REGEX "_(posix|win32)(_test)?\\.cc$")
list(REMOVE_ITEM pictoll_all ${pictoll_system_files} ${PICTOLL_MAIN})

set(PICTOLL_SOURCES ${pictoll_all})
list(FILTER PICTOLL_SOURCES EXCLUDE REGEX "_test\\.cc$")
list(APPEND PICTOLL_SOURCES ${PICTOLL_PLATFORM})
set(PICTOLL_UNIT_TESTS ${pictoll_all})
list(FILTER PICTOLL_UNIT_TESTS INCLUDE REGEX "_test\\.cc$")
list(APPEND PICTOLL_UNIT_TESTS ${PICTOLL_PLATFORM_TESTS})
# In path order, as one glob gives them: the same link order, the same program.
list(SORT PICTOLL_SOURCES)
list(SORT PICTOLL_UNIT_TESTS)

# A system's file missing from the lists above would quietly be left out of
# every build (a test of it never run): say so instead.
foreach(file IN LISTS pictoll_system_files)
  file(RELATIVE_PATH name ${PICTOLL_SRC} ${file})
  if(NOT name IN_LIST PICTOLL_PLATFORM_POSIX AND NOT name IN_LIST PICTOLL_PLATFORM_POSIX_TESTS AND
     NOT name IN_LIST PICTOLL_PLATFORM_WIN32 AND NOT name IN_LIST PICTOLL_PLATFORM_WIN32_TESTS)
    message(FATAL_ERROR "${file} is in no system's list of files: add it in ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()
