# CLI11 for the Windows cross build, header-only like nlohmann-json (see
# nlohmann_json-config.cmake): only the library's own folder goes on the include path.
set(ORVELTA_CLI11_HEADERS /usr/include/CLI CACHE PATH "CLI11's header folder")
if(NOT EXISTS ${ORVELTA_CLI11_HEADERS}/CLI.hpp)
  set(CLI11_FOUND FALSE)
  set(CLI11_NOT_FOUND_MESSAGE "no ${ORVELTA_CLI11_HEADERS}/CLI.hpp (package libcli11-dev)")
  return()
endif()
set(_orvelta_cli11_headers ${CMAKE_BINARY_DIR}/host-headers/CLI11)
file(MAKE_DIRECTORY ${_orvelta_cli11_headers})
file(CREATE_LINK ${ORVELTA_CLI11_HEADERS} ${_orvelta_cli11_headers}/CLI SYMBOLIC)
if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES ${_orvelta_cli11_headers})
endif()
