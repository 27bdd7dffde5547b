# Debian packages, made by CPack from the install rules' components:
#   libmodbus-ascii-slave1     component runtime  the shared library
#   libmodbus-ascii-slave-dev  component dev      header, linker name, CMake and pkg-config files
#   modbus-ascii-slave-check   component check    the panel check and its manual (Python, no Qt)
#   modbus-ascii-panel         component panel    the host program, its service, settings and manual
#   modbus-ascii-poll          component poll     the commissioning master and its manual
#   modbus-ascii-gateway       component gateway  the Modbus TCP gateway, its service, settings and manual
# and the panel SDK tarball (`cpack -G TGZ`): the library, its development
# files and an install note, to unpack anywhere. It is made from a Qt 4.8
# armhf or armel build, for which no Debian Qt 4 exists to package against.
# Configure with -DMAS_PACKAGES=ON -DCMAKE_INSTALL_PREFIX=/usr (GNUInstallDirs
# then picks Debian's multiarch library folder), build, and run `cpack` in the
# build folder. A cross build (the armhf toolchain file) makes armhf packages;
# the armel packages (library and -dev) are made from a Qt 4.8 armel build.
option(MAS_PACKAGES "Build what the Debian packages need: manual pages, changelog and copyright files" OFF)

include(${CMAKE_CURRENT_LIST_DIR}/manpages.cmake)
if(TARGET modbus-ascii-panel)
  include(${CMAKE_CURRENT_LIST_DIR}/service.cmake)
endif()

# The Debian version is the changelog's newest entry: upstream-release.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog MAS_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT MAS_CHANGELOG_TOP MATCHES "^[a-z0-9.+-]+ \\(([0-9.]+)-([0-9]+)\\)")
  message(FATAL_ERROR "packaging/changelog: the first line names no version: ${MAS_CHANGELOG_TOP}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: newest entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CMAKE_MATCH_2})

set(MAS_DEB_RUNTIME libmodbus-ascii-slave${PROJECT_VERSION_MAJOR})
set(MAS_DEB_DEV libmodbus-ascii-slave-dev)
set(MAS_DEB_PANEL modbus-ascii-panel)
set(MAS_DEB_POLL modbus-ascii-poll)
set(MAS_DEB_GATEWAY modbus-ascii-gateway)
set(MAS_DEB_CHECK modbus-ascii-slave-check)
set(MAS_PROGRAM_COMPONENTS)
if(MAS_BUILD_CHECK)
  list(APPEND MAS_PROGRAM_COMPONENTS check)
endif()
if(TARGET modbus-ascii-panel)
  list(APPEND MAS_PROGRAM_COMPONENTS panel)
endif()
if(TARGET modbus-ascii-poll)
  list(APPEND MAS_PROGRAM_COMPONENTS poll)
  mas_add_manpage(modbus-ascii-poll poll "Modbus ASCII master for commissioning and checking a link")
endif()
if(TARGET modbus-ascii-gateway)
  list(APPEND MAS_PROGRAM_COMPONENTS gateway)
  include(${CMAKE_CURRENT_LIST_DIR}/gateway_service.cmake)
endif()
if(MAS_BUILD_CHECK)
  mas_add_manpage(modbus-ascii-slave-check check "check a panel's root file system before the driver goes onto it")
endif()

if(MAS_PACKAGES)
  # Each package carries the copyright file and the Debian changelog in its
  # documentation folder, the changelog compressed as Debian does it.
  find_program(MAS_GZIP gzip REQUIRED)
  set(changelog ${PROJECT_BINARY_DIR}/packaging/changelog.Debian)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog}
    COMMAND ${MAS_GZIP} -9nf ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    VERBATIM)
  add_custom_target(mas-changelog ALL DEPENDS ${changelog}.gz)
  foreach(component runtime dev ${MAS_PROGRAM_COMPONENTS})
    string(TOUPPER ${component} COMPONENT)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${MAS_DEB_${COMPONENT}} COMPONENT ${component})
  endforeach()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME modbus-ascii-slave)
# The project names itself; it has no mail address to give.
set(CPACK_PACKAGE_VENDOR "modbus_ascii_slave maintainers")
set(CPACK_PACKAGE_CONTACT "modbus_ascii_slave maintainers")
# MIT (Debian's name for it: Expat, in packaging/copyright).
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime dev ${MAS_PROGRAM_COMPONENTS})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on other packages' libraries come from dpkg-shlibdeps; the ones
# between our own packages from the components' dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
if(MAS_QT STREQUAL "4")
  # Made from a Qt 4.8 that no Debian 12 package holds (Debian 10 was the last
  # with Qt 4: libqtcore4, libqt4-dev), and for armel from a cross runtime
  # that no installed armel package holds either: dpkg-shlibdeps has nothing
  # to derive from. The library is held to these runtime versions (GLIBC_2.4,
  # GCC_3.5, GLIBCXX_3.4) by its export test.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
    "libc6 (>= 2.4), libgcc-s1 (>= 3.5), libstdc++6 (>= 4.1.1), libqtcore4 (>= 4:4.8)")
  set(MAS_DEB_QT_DEV libqt4-dev)
else()
  set(MAS_DEB_QT_DEV qtbase5-dev)
endif()
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps and the package's architecture follow the target.
  find_program(MAS_DPKG_ARCHITECTURE dpkg-architecture REQUIRED)
  execute_process(COMMAND ${MAS_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${MAS_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file, so that programs linked with the library depend on this package.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# ldconfig runs through dpkg's trigger. (CPack also writes postinst and postrm
# scripts that call it, for any library below /usr/lib; they do no harm.)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/runtime/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/runtime/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Modbus ASCII slave driver for operator panels
The shared library libmodbus_ascii_slave.so.1, a communication driver that
a panel runtime loads with dlopen. It validates Modbus ASCII frames, serves
read and write requests against the panel's bit area LB and word area LW
under the host's mutex, reports changed values and queues the replies.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${MAS_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
# intf.h includes Qt Core's headers; no library says so, so it is stated here.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${MAS_DEB_QT_DEV}")
if(MAS_BUILD_CHECK)
  # Whoever builds for a panel wants its check, which needs no Qt.
  set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS ${MAS_DEB_CHECK})
endif()
set(CPACK_DEBIAN_DEV_DESCRIPTION "Modbus ASCII slave driver for operator panels (development files)
The header intf.h a panel host compiles against (the shared record
FRAME_PRO, the entry points and the value-change function's type), the
library's linker name, the CMake package ModbusAsciiSlave and the pkg-config
file modbus-ascii-slave.")

set(CPACK_DEBIAN_CHECK_PACKAGE_NAME ${MAS_DEB_CHECK})
set(CPACK_DEBIAN_CHECK_PACKAGE_SECTION devel)
# A Python program reading ELF files with pyelftools; it demangles C++
# names with the C++ runtime's own demangler (libstdc++'s __cxa_demangle).
# It knows the library's place beside it, so it is built per architecture.
set(CPACK_DEBIAN_CHECK_PACKAGE_DEPENDS "python3, python3-pyelftools, libstdc++6")
set(CPACK_DEBIAN_CHECK_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_CHECK_DESCRIPTION "Check of a panel's root file system for the Modbus ASCII slave driver
modbus-ascii-slave-check tells, before the driver library goes onto an
operator panel, whether the panel's root file system can load it: ELF
class, machine, float ABI and CPU, every library it needs and every symbol
version, and the panel's Qt Core. It reads ELF files only and runs nothing.")

set(CPACK_DEBIAN_PANEL_PACKAGE_NAME ${MAS_DEB_PANEL})
set(CPACK_DEBIAN_PANEL_PACKAGE_SECTION net)
# The program loads the driver with dlopen, which dpkg-shlibdeps cannot see.
set(CPACK_COMPONENT_PANEL_DEPENDS runtime)
set(CPACK_DEBIAN_PANEL_DESCRIPTION "Stand-in operator-panel host for the Modbus ASCII slave driver
modbus-ascii-panel loads the driver library, owns the LB and LW areas and
serves a Modbus master over TCP or a serial line, as a panel does. It comes
with a systemd service that runs it with the settings in
/etc/modbus-ascii-panel/modbus-ascii-panel.conf.")
set(CPACK_DEBIAN_POLL_PACKAGE_NAME ${MAS_DEB_POLL})
set(CPACK_DEBIAN_POLL_PACKAGE_SECTION net)
set(CPACK_DEBIAN_POLL_DESCRIPTION "Modbus ASCII master for commissioning and checking a link
modbus-ascii-poll reads and writes a station's coils, discrete inputs and
registers over a serial line or over TCP, once or polling, and prints the
values as text, CSV or JSON, with an exit status for every kind of fault.
It needs no driver library: it speaks to any Modbus ASCII slave.")
set(CPACK_DEBIAN_GATEWAY_PACKAGE_NAME ${MAS_DEB_GATEWAY})
set(CPACK_DEBIAN_GATEWAY_PACKAGE_SECTION net)
set(CPACK_DEBIAN_GATEWAY_DESCRIPTION "Modbus TCP to Modbus ASCII gateway
modbus-ascii-gateway lets any Modbus TCP master (SCADA, PLC, mbpoll,
libmodbus or pymodbus clients) reach Modbus ASCII stations on a serial line
or over TCP: every request becomes one ASCII frame, the stations' replies go
back as they were sent, one request at a time on the line and the masters in
turn. It comes with a systemd service that runs it with the settings in
/etc/modbus-ascii-gateway/modbus-ascii-gateway.conf.")
if(MAS_PACKAGES AND TARGET modbus-ascii-gateway)
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/gateway/conffiles "${MAS_GATEWAY_CONFIG}\n")
  set(CPACK_DEBIAN_GATEWAY_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/gateway/conffiles)
endif()
if(MAS_PACKAGES AND TARGET modbus-ascii-panel)
  # The settings file is the administrator's: an upgrade keeps their edits.
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/panel/conffiles "${MAS_SERVICE_CONFIG}\n")
  set(CPACK_DEBIAN_PANEL_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/panel/conffiles)
endif()

# The panel SDK tarball.
if(TARGET Qt4::QtCore)
  set(MAS_SDK_QT "Qt ${QTVERSION}")
  set(MAS_SDK_QT_TAG qt4)
else()
  set(MAS_SDK_QT "Qt ${Qt5Core_VERSION}")
  set(MAS_SDK_QT_TAG qt5)
endif()
if(NOT DEFINED MAS_QT_CORE_SONAME)
  set(MAS_QT_CORE_SONAME libQt5Core.so.5)
endif()
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(MAS_SDK_TARGET ${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(MAS_SDK_TARGET ${CMAKE_SYSTEM_PROCESSOR}-linux)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/panel-sdk/INSTALL.txt.in
  ${PROJECT_BINARY_DIR}/packaging/panel-sdk/INSTALL.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/panel-sdk/INSTALL.txt ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION . COMPONENT sdk EXCLUDE_FROM_ALL)
set(CPACK_MAS_SDK_FILE_NAME
  modbus-ascii-slave-sdk-${PROJECT_VERSION}-${MAS_SDK_QT_TAG}-${MAS_SDK_TARGET})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_project.cmake)

include(CPack)
