# nlohmann-json for the Windows cross build. The library is header-only, so Debian's
# copy serves any target; but its own CMake package would put the build machine's whole
# /usr/include on the include path, where glibc's headers would shadow mingw-w64's.
# This puts only the library's own folder there, through a link in the build tree.
set(ORVELTA_NLOHMANN_HEADERS /usr/include/nlohmann CACHE PATH "nlohmann-json's header folder")
if(NOT EXISTS ${ORVELTA_NLOHMANN_HEADERS}/json.hpp)
  set(nlohmann_json_FOUND FALSE)
  set(nlohmann_json_NOT_FOUND_MESSAGE "no ${ORVELTA_NLOHMANN_HEADERS}/json.hpp (package nlohmann-json3-dev)")
  return()
endif()
set(_orvelta_headers ${CMAKE_BINARY_DIR}/host-headers/nlohmann_json)
file(MAKE_DIRECTORY ${_orvelta_headers})
file(CREATE_LINK ${ORVELTA_NLOHMANN_HEADERS} ${_orvelta_headers}/nlohmann SYMBOLIC)
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
                        INTERFACE_INCLUDE_DIRECTORIES ${_orvelta_headers})
endif()
