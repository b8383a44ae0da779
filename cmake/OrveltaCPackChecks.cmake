# Run by cpack before it packages (CPACK_PROJECT_CONFIG_FILE).
if(NOT CPACK_ORVELTA_CONFIGURED_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR
    "This build is configured for ${CPACK_ORVELTA_CONFIGURED_PREFIX}, but the package "
    "installs to ${CPACK_PACKAGING_INSTALL_PREFIX}: configure it with "
    "-DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX} (scripts/package.sh does).")
endif()
