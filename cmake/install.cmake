# What `cmake --install` puts in place, by package component:
#   runtime  the shared library under its SONAME (what a panel needs)
#   dev      intf.h, the linker name, the CMake package and the pkg-config file
# The host program and its service files install as component "panel"
# (host/CMakeLists.txt, cmake/service.cmake).
include(CMakePackageConfigHelpers)

# The header alone, with the Qt Core it includes: most hosts compile against
# intf.h and load the driver with dlopen, so they need no library to link.
add_library(modbus_ascii_slave_headers INTERFACE)
target_include_directories(modbus_ascii_slave_headers INTERFACE
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(modbus_ascii_slave_headers INTERFACE ${MAS_QT_CORE_TARGET})
set_target_properties(modbus_ascii_slave_headers PROPERTIES EXPORT_NAME headers)
target_link_libraries(modbus_ascii_slave INTERFACE modbus_ascii_slave_headers)

set(MAS_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ModbusAsciiSlave)

install(TARGETS modbus_ascii_slave modbus_ascii_slave_headers EXPORT ModbusAsciiSlaveTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(DIRECTORY include/modbus_ascii_slave DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev)
install(EXPORT ModbusAsciiSlaveTargets NAMESPACE ModbusAsciiSlave::
  DESTINATION ${MAS_CMAKE_PACKAGE_DIR} COMPONENT dev)

# Which Qt the installed header needs, for the package file and the .pc file.
if(NOT DEFINED MAS_CONFIG_QT_DEPENDENCY)
  set(MAS_CONFIG_QT_DEPENDENCY "find_dependency(Qt5 COMPONENTS Core)")
endif()
if(NOT DEFINED MAS_PC_QT_REQUIRES)
  set(MAS_PC_QT_REQUIRES Qt5Core)
endif()
configure_package_config_file(cmake/ModbusAsciiSlaveConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/ModbusAsciiSlaveConfig.cmake
  INSTALL_DESTINATION ${MAS_CMAKE_PACKAGE_DIR} NO_SET_AND_CHECK_MACRO)
# Same major version: 1.x hosts keep working with any later 1.y. The file
# also refuses a 64-bit build's package to a 32-bit project and back.
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/ModbusAsciiSlaveConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/ModbusAsciiSlaveConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/ModbusAsciiSlaveConfigVersion.cmake
  DESTINATION ${MAS_CMAKE_PACKAGE_DIR} COMPONENT dev)
if(MAS_QT STREQUAL "4")
  # The package finds the host's Qt 4 and reads its namespace, as this build does.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/ModbusAsciiSlaveQt4Namespace.cmake
    DESTINATION ${MAS_CMAKE_PACKAGE_DIR} COMPONENT dev)
endif()

file(RELATIVE_PATH MAS_PC_PREFIX_FROM_PCDIR
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" MAS_PC_PREFIX_FROM_PCDIR "${MAS_PC_PREFIX_FROM_PCDIR}")
configure_file(cmake/modbus-ascii-slave.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/modbus-ascii-slave.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/modbus-ascii-slave.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
