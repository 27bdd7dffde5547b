# The live web page of modbus-ascii-panel (--http): cpp-httplib from Debian
# serves it; the page's files are compiled into the program as Qt resources.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(Threads REQUIRED)

target_sources(modbus-ascii-panel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bounded_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/live_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../../web/web.qrc
)
set_property(TARGET modbus-ascii-panel PROPERTY AUTORCC ON)
target_link_libraries(modbus-ascii-panel PRIVATE PkgConfig::CPPHTTPLIB Threads::Threads)

# The web server's threads share LB and LW with the driver under the QMutex:
# a thread-sanitized build tells the sanitizer of the mutex's ordering (see
# the file), for the program and the driver it loads alike.
if(MAS_SANITIZE MATCHES "thread")
  target_link_libraries(modbus-ascii-panel PRIVATE mas_tsan_qmutex)
  set_target_properties(modbus-ascii-panel PROPERTIES ENABLE_EXPORTS ON)
endif()
