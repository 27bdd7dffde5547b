# Where the services' units and settings files go, for every service of the
# project alike. Under /usr the units go to /lib/systemd/system, as on
# Debian 12, and the settings to /etc; other prefixes keep both below the
# prefix (relative destinations, so that `cmake --install --prefix` moves
# them too).
include_guard(GLOBAL)
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
  set(MAS_DEFAULT_UNIT_DIR /lib/systemd/system)
else()
  set(MAS_DEFAULT_UNIT_DIR lib/systemd/system)
endif()
set(MAS_SYSTEMD_UNIT_DIR ${MAS_DEFAULT_UNIT_DIR} CACHE PATH "Where the systemd units are installed")

# mas_service_config_destination(NAME VAR): the install destination of the
# settings folder /etc/NAME (or SYSCONFDIR/NAME below another prefix) in VAR.
function(mas_service_config_destination name var)
  if(CMAKE_INSTALL_PREFIX MATCHES "^/usr/?$")
    set(${var} ${CMAKE_INSTALL_FULL_SYSCONFDIR}/${name} PARENT_SCOPE)
  else()
    set(${var} ${CMAKE_INSTALL_SYSCONFDIR}/${name} PARENT_SCOPE)
  endif()
endfunction()
