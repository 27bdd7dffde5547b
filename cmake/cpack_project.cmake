# Read by cpack for each generator: the TGZ generator makes the panel SDK
# tarball (cmake/packages.cmake), paths relative to the folder it unpacks to.
if(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  # One archive of the listed components (the install note is left out of a
  # plain install).
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENTS_ALL runtime dev check sdk)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_MAS_SDK_FILE_NAME}")
endif()
