# The live web page of modbus-ascii-panel (--http): cpp-httplib from Debian
# serves it; the page's files are compiled into the program as Qt resources.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# The front door (bounded_server) hands cpp-httplib's Server a request it
# read itself, through members the library keeps protected
# (process_request, svr_sock_): they are no interface, and another version
# may change them without a word. Another version is refused until
# bounded_server has been checked against it and this line moved.
set(MAS_CPPHTTPLIB_VERSION 0.11.4)
if(NOT CPPHTTPLIB_VERSION VERSION_EQUAL MAS_CPPHTTPLIB_VERSION)
  message(FATAL_ERROR
    "cpp-httplib ${CPPHTTPLIB_VERSION} found, but the web page's front door "
    "(host/src/web/bounded_server.cpp) uses protected members of httplib::Server "
    "as cpp-httplib ${MAS_CPPHTTPLIB_VERSION} has them: build against "
    "${MAS_CPPHTTPLIB_VERSION} (Debian 12's libcpp-httplib-dev), or check "
    "bounded_server against ${CPPHTTPLIB_VERSION} and change MAS_CPPHTTPLIB_VERSION "
    "in host/src/web/web.cmake")
endif()
find_package(Threads REQUIRED)

target_sources(modbus-ascii-panel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bounded_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_room.cpp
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
