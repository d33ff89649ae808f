# Reproducible programs: one commit gives the same bytes, whatever folder it
# is built in and whenever. Included before any target is made.
#
# - No build paths: source and build folders are mapped to "." and "build" in
#   everything the compiler records (__FILE__, debug information; the
#   programs ship stripped, so this guards what a later change might add).
#   Natively only in the builds without sanitizers or fuzzing (the release
#   preset and the linux package preset), whose programs are the ones that
#   ship; the sanitizer reports and the debugger keep their full paths.
# - No link time: the PE header's time stamp is left at zero; the header
#   checksum, which covers it, then follows the content alone. An ELF file
#   has no link time; its build ID is a hash of its content
#   (cmake/release_linux.cmake).
# - One time for what must carry one (zip entries, the bill of materials):
#   OSTREL_SOURCE_DATE_EPOCH, from the environment's SOURCE_DATE_EPOCH when
#   set (scripts/release.sh sets the commit's time), else the time of the
#   commit checked out, else 1980-01-01, the earliest time a zip entry holds.
#   It is read when CMake configures.
if(WIN32 OR NOT (OSTREL_SANITIZE OR OSTREL_FUZZ))
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
    "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
endif()
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

set(OSTREL_SOURCE_DATE_EPOCH 315532800)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(OSTREL_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_program(OSTREL_GIT git)
  if(OSTREL_GIT)
    execute_process(COMMAND ${OSTREL_GIT} -C ${CMAKE_SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
    if(git_status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(OSTREL_SOURCE_DATE_EPOCH ${commit_time})
    endif()
  endif()
endif()
if(NOT OSTREL_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$" OR OSTREL_SOURCE_DATE_EPOCH LESS 315532800)
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a whole number of seconds from 1980 on, not \"${OSTREL_SOURCE_DATE_EPOCH}\"")
endif()
