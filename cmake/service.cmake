# modbus-ascii-panel as a service: its systemd unit, the default settings file
# the unit starts it with, and its manual page. All of it is component "panel",
# with the program itself.

# systemd keeps a service's StateDirectory= under /var/lib, whatever the prefix.
set(MAS_SERVICE_STATE_DIR /var/lib/modbus-ascii-panel)
set(MAS_SERVICE_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/modbus-ascii-panel)
set(MAS_SERVICE_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/modbus-ascii-panel)
set(MAS_SERVICE_CONFIG ${MAS_SERVICE_CONFIG_DIR}/modbus-ascii-panel.conf)
include(${CMAKE_CURRENT_LIST_DIR}/service_folders.cmake)
mas_service_config_destination(modbus-ascii-panel MAS_SERVICE_CONFIG_DESTINATION)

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
