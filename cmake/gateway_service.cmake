# modbus-ascii-gateway as a service: its systemd unit, the default settings
# file the unit starts it with, and its manual page. All of it is component
# "gateway", with the program itself. The folders follow service.cmake's.
set(MAS_GATEWAY_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/modbus-ascii-gateway)
set(MAS_GATEWAY_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/modbus-ascii-gateway)
set(MAS_GATEWAY_CONFIG ${MAS_GATEWAY_CONFIG_DIR}/modbus-ascii-gateway.conf)
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(MAS_GATEWAY_UNIT_DIR /lib/systemd/system)
  set(MAS_GATEWAY_CONFIG_DESTINATION ${MAS_GATEWAY_CONFIG_DIR})
else()
  set(MAS_GATEWAY_UNIT_DIR lib/systemd/system)
  set(MAS_GATEWAY_CONFIG_DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/modbus-ascii-gateway)
endif()
if(DEFINED MAS_SYSTEMD_UNIT_DIR)
  set(MAS_GATEWAY_UNIT_DIR ${MAS_SYSTEMD_UNIT_DIR})
endif()

configure_file(${PROJECT_SOURCE_DIR}/packaging/modbus-ascii-gateway.service.in
  ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-gateway.service @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/modbus-ascii-gateway.conf.in
  ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-gateway.conf @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-gateway.service
  DESTINATION ${MAS_GATEWAY_UNIT_DIR} COMPONENT gateway)
install(FILES ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-gateway.conf
  DESTINATION ${MAS_GATEWAY_CONFIG_DESTINATION} COMPONENT gateway)

configure_file(${PROJECT_SOURCE_DIR}/packaging/modbus-ascii-gateway.h2m.in
  ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-gateway.h2m @ONLY)
mas_add_manpage(modbus-ascii-gateway gateway "Modbus TCP to Modbus ASCII gateway"
  ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-gateway.h2m)
