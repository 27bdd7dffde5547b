# modbus-ascii-gateway as a service: its systemd unit, the default settings
# file the unit starts it with, and its manual page. All of it is component
# "gateway", with the program itself, in the folders of every service
# (service_folders.cmake).
set(MAS_GATEWAY_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/modbus-ascii-gateway)
set(MAS_GATEWAY_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/modbus-ascii-gateway)
set(MAS_GATEWAY_CONFIG ${MAS_GATEWAY_CONFIG_DIR}/modbus-ascii-gateway.conf)
include(${CMAKE_CURRENT_LIST_DIR}/service_folders.cmake)
mas_service_config_destination(modbus-ascii-gateway MAS_GATEWAY_CONFIG_DESTINATION)

configure_file(${PROJECT_SOURCE_DIR}/packaging/modbus-ascii-gateway.service.in
  ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-gateway.service @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/modbus-ascii-gateway.conf.in
  ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-gateway.conf @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-gateway.service
  DESTINATION ${MAS_SYSTEMD_UNIT_DIR} COMPONENT gateway)
install(FILES ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-gateway.conf
  DESTINATION ${MAS_GATEWAY_CONFIG_DESTINATION} COMPONENT gateway)

configure_file(${PROJECT_SOURCE_DIR}/packaging/modbus-ascii-gateway.h2m.in
  ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-gateway.h2m @ONLY)
mas_add_manpage(modbus-ascii-gateway gateway "Modbus TCP to Modbus ASCII gateway"
  ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-gateway.h2m)
