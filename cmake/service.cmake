# modbus-ascii-panel as a service: its systemd unit, the default settings file
# the unit starts it with, and its manual page. All of it is component "panel",
# with the program itself.

# systemd keeps a service's StateDirectory= under /var/lib, whatever the prefix.
set(MAS_SERVICE_STATE_DIR /var/lib/modbus-ascii-panel)
set(MAS_SERVICE_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/modbus-ascii-panel)
set(MAS_SERVICE_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/modbus-ascii-panel)
set(MAS_SERVICE_CONFIG ${MAS_SERVICE_CONFIG_DIR}/modbus-ascii-panel.conf)
# Under /usr the unit goes to /lib/systemd/system, as on Debian 12, and the
# settings to /etc; other prefixes keep both below the prefix (relative
# destinations, so that `cmake --install --prefix` moves them too).
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(MAS_DEFAULT_UNIT_DIR /lib/systemd/system)
  set(MAS_SERVICE_CONFIG_DESTINATION ${MAS_SERVICE_CONFIG_DIR})
else()
  set(MAS_DEFAULT_UNIT_DIR lib/systemd/system)
  set(MAS_SERVICE_CONFIG_DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/modbus-ascii-panel)
endif()
set(MAS_SYSTEMD_UNIT_DIR ${MAS_DEFAULT_UNIT_DIR} CACHE PATH "Where the systemd unit is installed")

configure_file(${PROJECT_SOURCE_DIR}/packaging/modbus-ascii-panel.service.in
  ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-panel.service @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/modbus-ascii-panel.conf.in
  ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-panel.conf @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-panel.service
  DESTINATION ${MAS_SYSTEMD_UNIT_DIR} COMPONENT panel)
install(FILES ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-panel.conf
  DESTINATION ${MAS_SERVICE_CONFIG_DESTINATION} COMPONENT panel)

configure_file(${PROJECT_SOURCE_DIR}/packaging/modbus-ascii-panel.h2m.in
  ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-panel.h2m @ONLY)
mas_add_manpage(modbus-ascii-panel panel
  "stand-in operator-panel host for the Modbus ASCII slave driver"
  ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-panel.h2m)
