# modbus-ascii-panel as a service: its systemd unit, the default settings file
# the unit starts it with, and its manual page. All of it is component "panel",
# with the program itself.

# systemd keeps a service's StateDirectory= under /var/lib, whatever the prefix.
set(MAS_SERVICE_STATE_DIR /var/lib/modbus-ascii-panel)
set(MAS_SERVICE_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/modbus-ascii-panel)
set(MAS_SERVICE_CONFIG_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/modbus-ascii-panel)
set(MAS_SERVICE_CONFIG ${MAS_SERVICE_CONFIG_DIR}/modbus-ascii-panel.conf)
# Debian 12 keeps units in /lib/systemd/system; other prefixes get the same
# folder below the prefix.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(MAS_DEFAULT_UNIT_DIR /lib/systemd/system)
else()
  set(MAS_DEFAULT_UNIT_DIR lib/systemd/system)
endif()
set(MAS_SYSTEMD_UNIT_DIR ${MAS_DEFAULT_UNIT_DIR} CACHE PATH "Where the systemd unit is installed")

configure_file(${PROJECT_SOURCE_DIR}/packaging/modbus-ascii-panel.service.in
  ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-panel.service @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/modbus-ascii-panel.conf.in
  ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-panel.conf @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-panel.service
  DESTINATION ${MAS_SYSTEMD_UNIT_DIR} COMPONENT panel)
install(FILES ${PROJECT_BINARY_DIR}/packaging/modbus-ascii-panel.conf
  DESTINATION ${MAS_SERVICE_CONFIG_DIR} COMPONENT panel)

# Manual pages, made from each program's --help by help2man. A cross-built
# program runs through the emulator, told to call itself by its plain name
# (qemu's -0), as the native one is called through PATH: the page then shows
# "modbus-ascii-panel", not a build folder.

# mas_add_manpage(TARGET "one-line description")
function(mas_add_manpage target description)
  if(NOT MAS_PACKAGES)
    return()
  endif()
  find_program(MAS_HELP2MAN help2man REQUIRED)
  set(page ${PROJECT_BINARY_DIR}/man/${target}.1)
  # Compressed as Debian ships pages: -n keeps name and time out of the file.
  find_program(MAS_GZIP gzip REQUIRED)
  if(CMAKE_CROSSCOMPILING)
    list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator)
    list(SUBLIST CMAKE_CROSSCOMPILING_EMULATOR 1 -1 emulator_args)
    list(JOIN emulator_args " " emulator_args)
    set(command "${emulator} -0 ${target} ${emulator_args} $<TARGET_FILE:${target}>")
    set(path_env "")
  else()
    set(command ${target})
    set(path_env "PATH=$<TARGET_FILE_DIR:${target}>:$ENV{PATH}")
  endif()
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env ${path_env} ${MAS_HELP2MAN}
            --no-info --no-discard-stderr --section=1
            --version-string=${PROJECT_VERSION} --name=${description}
            --output=${page} ${command}
    COMMAND ${MAS_GZIP} -9nf ${page}
    DEPENDS ${target}
    COMMENT "Manual page ${target}.1"
    VERBATIM)
  add_custom_target(${target}-manpage ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT panel)
endfunction()

mas_add_manpage(modbus-ascii-panel "stand-in operator-panel host for the Modbus ASCII slave driver")
