# The version in the forms the products carry, all from project(VERSION):
#   QUORVANE_VERSION_NUMBER  major * 10000 + minor * 100 + patch: the shader's version in its
#                            declaration and in the module word
#   QUORVANE_VERSION_TEXT    major.minor.patch with minor and patch in two digits: the version
#                            that labels, descriptions and the release archive show
#   QUORVANE_VERSION_TWEAK   the fourth number of the Windows version resources (0 when not given)
# The generated header (common/QuorvaneVersion.h.in), the resource scripts and the shader
# declaration are configured from these.
foreach(part MAJOR MINOR PATCH)
  set(value "${PROJECT_VERSION_${part}}")
  if(value STREQUAL "")
    set(value 0)
  endif()
  if(NOT value MATCHES "^[0-9]+$")
    message(FATAL_ERROR "project(VERSION ${PROJECT_VERSION}): ${part} is not a number")
  endif()
  set(QUORVANE_VERSION_${part} ${value})
endforeach()
if(QUORVANE_VERSION_MINOR GREATER 99 OR QUORVANE_VERSION_PATCH GREATER 99)
  message(FATAL_ERROR "project(VERSION ${PROJECT_VERSION}): minor and patch take two digits each")
endif()
math(EXPR QUORVANE_VERSION_NUMBER
     "${QUORVANE_VERSION_MAJOR} * 10000 + ${QUORVANE_VERSION_MINOR} * 100 + ${QUORVANE_VERSION_PATCH}")
if(QUORVANE_VERSION_NUMBER GREATER 1048575)
  message(FATAL_ERROR "project(VERSION ${PROJECT_VERSION}): the version number does not fit the module word")
endif()

set(QUORVANE_VERSION_TWEAK "${PROJECT_VERSION_TWEAK}")
if(QUORVANE_VERSION_TWEAK STREQUAL "")
  set(QUORVANE_VERSION_TWEAK 0)
endif()

set(minor "0${QUORVANE_VERSION_MINOR}")
set(patch "0${QUORVANE_VERSION_PATCH}")
string(REGEX REPLACE "^0([0-9][0-9])$" "\\1" minor "${minor}")
string(REGEX REPLACE "^0([0-9][0-9])$" "\\1" patch "${patch}")
set(QUORVANE_VERSION_TEXT "${QUORVANE_VERSION_MAJOR}.${minor}.${patch}")
unset(minor)
unset(patch)
unset(value)
