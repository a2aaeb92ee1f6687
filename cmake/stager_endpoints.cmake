# The GitHub endpoints of the update stager's general policy: build
# configuration, compiled into one generated header and read only through
# StagePolicy. The public policy uses none of them. The defaults are reserved
# example names: a build for real use sets the REST API origin and the four
# hosts that serve release assets.
set(TW_GITHUB_API_ORIGIN "https://api.github.example" CACHE STRING "Origin of the GitHub REST API")
set(TW_GITHUB_DOWNLOAD_HOSTS
    "objects.github.example;release-assets.github.example;downloads.github.example;codeload.github.example"
    CACHE STRING "The four hosts that serve GitHub release assets")

# Host names only, so every value is also a safe C++ string literal.
set(tw_stager_label "[A-Za-z0-9]([-A-Za-z0-9]*[A-Za-z0-9])?")
set(tw_stager_host "${tw_stager_label}(\\.${tw_stager_label})*")
if(NOT TW_GITHUB_API_ORIGIN MATCHES "^https://${tw_stager_host}$")
  message(FATAL_ERROR "TW_GITHUB_API_ORIGIN must be \"https://\" and a host: ${TW_GITHUB_API_ORIGIN}")
endif()
list(LENGTH TW_GITHUB_DOWNLOAD_HOSTS tw_stager_host_count)
if(NOT tw_stager_host_count EQUAL 4)
  message(FATAL_ERROR "TW_GITHUB_DOWNLOAD_HOSTS must name exactly four hosts: ${TW_GITHUB_DOWNLOAD_HOSTS}")
endif()
foreach(tw_stager_download_host IN LISTS TW_GITHUB_DOWNLOAD_HOSTS)
  if(NOT tw_stager_download_host MATCHES "^${tw_stager_host}$")
    message(FATAL_ERROR "TW_GITHUB_DOWNLOAD_HOSTS holds a value that is no host name: ${tw_stager_download_host}")
  endif()
endforeach()
list(JOIN TW_GITHUB_DOWNLOAD_HOSTS "\", \"" TW_GITHUB_DOWNLOAD_HOST_LIST)

set(TW_STAGER_ENDPOINTS_DIR ${CMAKE_BINARY_DIR}/generated/stager)
configure_file(${CMAKE_SOURCE_DIR}/cmake/stager_endpoints_setting.hpp.in
               ${TW_STAGER_ENDPOINTS_DIR}/stager_endpoints_setting.hpp @ONLY)
# Only the one source that reads the settings sees the generated folder, so
# the other objects keep their compiler-cache entries across configurations.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tools/stager/stage_endpoints.cpp PROPERTIES
  INCLUDE_DIRECTORIES ${TW_STAGER_ENDPOINTS_DIR} SKIP_UNITY_BUILD_INCLUSION ON)
