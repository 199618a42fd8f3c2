# The portable host includes no platform header. Run at configure time and as a test:
#   cmake -DCORE_DIR=<app/core> -P cmake/PortableCore.cmake
# Everything the host needs of the system goes through an interface that app/linux implements.
set(platform_headers
  "unistd\\.h" "sys/.*" "netinet/.*" "arpa/.*" "netdb\\.h" "poll\\.h" "fcntl\\.h" "dlfcn\\.h" "pthread\\.h"
  "dirent\\.h" "signal\\.h" "spawn\\.h" "pwd\\.h" "termios\\.h" "syslog\\.h" "linux/.*"
  "glib.*" "gio/.*" "gtk/.*" "gdk/.*" "webkit.*" "JavaScriptCore/.*" "X11/.*" "systemd/.*"
  "espeak.*" "archive.*" "sword/.*" "windows\\.h" "winsock.*"
  # the platform layer's own headers
  "[a-z_]*_linux\\.h")
list(JOIN platform_headers "|" platform_pattern)

file(GLOB_RECURSE core_files "${CORE_DIR}/*.h" "${CORE_DIR}/*.hpp" "${CORE_DIR}/*.cpp")
set(offenders "")
foreach(f IN LISTS core_files)
  file(STRINGS "${f}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    if(line MATCHES "#[ \t]*include[ \t]*[<\"](${platform_pattern})[>\"]")
      file(RELATIVE_PATH name "${CORE_DIR}" "${f}")
      list(APPEND offenders "  ${name}: ${line}")
    endif()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n" text)
  message(FATAL_ERROR "A portable unit includes a platform header; put that code in app/linux behind an interface:\n${text}")
endif()
