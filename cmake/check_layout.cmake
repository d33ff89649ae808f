# The platform seam, held by the build: the portable folders of the host and
# the installer (their top level) name no platform, hold no platform's file
# and include no operating-system header; each platform's files sit in that
# platform's folder and in no other's.
#
# Included by the top CMakeLists.txt, it checks the source tree at configure
# time. Run as a script (cmake -DOSTREL_LAYOUT_ROOT=DIR -P check_layout.cmake)
# it checks the tree at DIR, for its own test.
set(ostrel_platforms windows linux macos)
set(ostrel_os_header_regex
    "#[ \t]*include[ \t]*<(windows|win[a-z0-9]*|aclapi|dpapi|sddl|sh[a-z]*api|shlobj|restartmanager|io|direct|process|unistd|fcntl|dlfcn|pthread|poll|termios|spawn|pwd|libsecret/[^>]*|glib[^>]*|gio/[^>]*|sys/[^>]*|mach/[^>]*|mach-o/[^>]*|Security/[^>]*|CoreFoundation/[^>]*)(\\.h)?>")

function(ostrel_check_layout root)
  set(problems "")
  foreach(top internal/nativehost internal/installer)
    file(GLOB portable RELATIVE ${root} ${root}/${top}/*.h ${root}/${top}/*.cc ${root}/${top}/*.inc ${root}/${top}/*.in)
    foreach(file IN LISTS portable)
      if(file MATCHES "_(windows|linux|macos)\\.")
        string(APPEND problems "  ${file}: a platform's file outside its folder\n")
      endif()
      file(STRINGS ${root}/${file} includes REGEX "${ostrel_os_header_regex}")
      if(includes)
        string(APPEND problems "  ${file}: the portable core includes an operating-system header\n")
      endif()
    endforeach()
    foreach(platform IN LISTS ostrel_platforms)
      file(GLOB_RECURSE inside RELATIVE ${root} ${root}/${top}/${platform}/*)
      foreach(file IN LISTS inside)
        foreach(other IN LISTS ostrel_platforms)
          if(NOT other STREQUAL platform AND file MATCHES "_${other}\\.")
            string(APPEND problems "  ${file}: a ${other} file in the ${platform} folder\n")
          endif()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "The platform layout is broken:\n${problems}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  ostrel_check_layout(${OSTREL_LAYOUT_ROOT})
else()
  ostrel_check_layout(${CMAKE_SOURCE_DIR})
endif()
