# A Qt 4 configured with -qtnamespace NAME puts every class and function in
# namespace NAME, and code compiled against its headers must define
# QT_NAMESPACE=NAME, or it references symbols the library does not define.
# Qt records the namespace in mkspecs/qconfig.pri (QT_NAMESPACE = NAME), which
# qmake reads; a vendor may also have put it into qconfig.h. FindQt4 reads
# neither for it. After find_package(Qt4), this file reads both and, when
# only qconfig.pri has it, adds the definition to Qt4::QtCore, so that every
# target built with Qt Core gets it. It sets MAS_QT4_NAMESPACE to the
# namespace (empty for a Qt without one).
#
# Used by this project's build and installed with its CMake package, which
# includes it for a host built against the same Qt.

set(MAS_QT4_NAMESPACE "")
set(_mas_ns_pri "")
set(_mas_ns_header "")
if(QT_MKSPECS_DIR AND EXISTS "${QT_MKSPECS_DIR}/qconfig.pri")
  file(STRINGS "${QT_MKSPECS_DIR}/qconfig.pri" _mas_ns_lines REGEX "^[ \t]*QT_NAMESPACE[ \t]*=")
  foreach(_mas_ns_line IN LISTS _mas_ns_lines)
    string(REGEX REPLACE "^[ \t]*QT_NAMESPACE[ \t]*=[ \t]*([^ \t]*).*" "\\1" _mas_ns_pri
      "${_mas_ns_line}")
  endforeach()
endif()
if(QT_HEADERS_DIR AND EXISTS "${QT_HEADERS_DIR}/QtCore/qconfig.h")
  file(STRINGS "${QT_HEADERS_DIR}/QtCore/qconfig.h" _mas_ns_lines
    REGEX "^[ \t]*#[ \t]*define[ \t]+QT_NAMESPACE[ \t]")
  foreach(_mas_ns_line IN LISTS _mas_ns_lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*define[ \t]+QT_NAMESPACE[ \t]+([A-Za-z0-9_]*).*" "\\1"
      _mas_ns_header "${_mas_ns_line}")
  endforeach()
endif()

if(_mas_ns_pri AND _mas_ns_header AND NOT _mas_ns_pri STREQUAL _mas_ns_header)
  message(FATAL_ERROR "Qt 4 in ${QT_MKSPECS_DIR}/..: qconfig.pri names the namespace "
    "${_mas_ns_pri}, qconfig.h ${_mas_ns_header}; which one the library was built with, "
    "its symbols tell (nm -D libQtCore.so.4 | grep QString)")
endif()
if(_mas_ns_header)
  # The headers define it themselves.
  set(MAS_QT4_NAMESPACE ${_mas_ns_header})
elseif(_mas_ns_pri)
  if(NOT _mas_ns_pri MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "${QT_MKSPECS_DIR}/qconfig.pri: QT_NAMESPACE = ${_mas_ns_pri} "
      "is no C++ name")
  endif()
  set(MAS_QT4_NAMESPACE ${_mas_ns_pri})
  if(TARGET Qt4::QtCore)
    get_target_property(_mas_ns_defs Qt4::QtCore INTERFACE_COMPILE_DEFINITIONS)
    list(FIND _mas_ns_defs "QT_NAMESPACE=${_mas_ns_pri}" _mas_ns_at)
    if(_mas_ns_at EQUAL -1)
      set_property(TARGET Qt4::QtCore APPEND PROPERTY
        INTERFACE_COMPILE_DEFINITIONS QT_NAMESPACE=${_mas_ns_pri})
    endif()
  endif()
endif()
if(MAS_QT4_NAMESPACE AND NOT ModbusAsciiSlave_FIND_QUIETLY)
  message(STATUS "Qt 4 namespace: ${MAS_QT4_NAMESPACE}")
endif()
unset(_mas_ns_pri)
unset(_mas_ns_header)
unset(_mas_ns_lines)
unset(_mas_ns_line)
unset(_mas_ns_defs)
unset(_mas_ns_at)
