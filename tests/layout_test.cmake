# The layout check (cmake/check_layout.cmake) on small trees: a clean one
# passes, and each kind of break fails it.
#   cmake -DOSTREL_SOURCE=DIR -DOSTREL_WORK=DIR -P tests/layout_test.cmake
set(check ${OSTREL_SOURCE}/cmake/check_layout.cmake)

# name | file | its text | whether the check must pass
set(cases
  "clean|internal/nativehost/serve.cc|#include <string>|pass"
  "platform file at the top|internal/nativehost/store_windows.cc|int x|fail"
  "linux file at the installer's top|internal/installer/files_linux.h|int x|fail"
  "windows.h in the core|internal/nativehost/serve.cc|#include <windows.h>|fail"
  "unistd.h in the core|internal/nativehost/framing.h|#  include <unistd.h>|fail"
  "sys header in the installer|internal/installer/paths.cc|#include <sys/stat.h>|fail"
  "libsecret in the core|internal/nativehost/store.h|#include <libsecret/secret.h>|fail"
  "windows file in the linux folder|internal/nativehost/linux/store_windows.cc|int x|fail"
  "linux file in the windows folder|internal/installer/windows/files_linux.cc|int x|fail"
  "os header in a platform folder|internal/nativehost/windows/store_windows.cc|#include <windows.h>|pass")
set(failures "")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 file)
  list(GET fields 2 text)
  list(GET fields 3 expected)
  set(root ${OSTREL_WORK}/layout-case)
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/internal/nativehost/dispatch.cc "#include <vector>\n")
  file(WRITE ${root}/internal/installer/command.cc "#include <string>\n")
  file(WRITE ${root}/${file} "${text}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DOSTREL_LAYOUT_ROOT=${root} -P ${check}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(expected STREQUAL "pass" AND NOT status EQUAL 0)
    string(APPEND failures "  ${name}: refused\n")
  elseif(expected STREQUAL "fail" AND status EQUAL 0)
    string(APPEND failures "  ${name}: accepted\n")
  endif()
endforeach()
file(REMOVE_RECURSE ${OSTREL_WORK}/layout-case)
if(failures)
  message(FATAL_ERROR "The layout check decided wrongly:\n${failures}")
endif()
