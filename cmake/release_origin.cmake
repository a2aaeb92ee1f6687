# The public release service this build asks for updates: build configuration,
# compiled into one generated header and read only through
# PublicUpdateRelease::origin(). No environment variable or file changes it
# at run time. The default is a reserved example name: this build has no
# release service of its own, and programs reach whatever answers for it
# through the Mac's network settings.
set(TW_RELEASE_ORIGIN "https://updates.example" CACHE STRING "Origin of the public release service")

# "https://" and a host name: no port, path, user part or trailing dot, so
# the value is also a safe C++ string literal.
set(tw_release_label "[A-Za-z0-9]([-A-Za-z0-9]*[A-Za-z0-9])?")
if(NOT TW_RELEASE_ORIGIN MATCHES "^https://${tw_release_label}(\\.${tw_release_label})*$")
  message(FATAL_ERROR "TW_RELEASE_ORIGIN must be \"https://\" and a host, with no port, path or user part: "
                      "${TW_RELEASE_ORIGIN}")
endif()

set(TW_RELEASE_ORIGIN_DIR ${CMAKE_BINARY_DIR}/generated/release)
configure_file(${CMAKE_SOURCE_DIR}/cmake/release_origin_setting.hpp.in
               ${TW_RELEASE_ORIGIN_DIR}/release_origin_setting.hpp @ONLY)
# Only the one source that reads the setting sees the generated folder, so
# the other objects keep their compiler-cache entries across configurations.
set_source_files_properties(${CMAKE_SOURCE_DIR}/update/client/public_update_origin.cpp PROPERTIES
  INCLUDE_DIRECTORIES ${TW_RELEASE_ORIGIN_DIR} SKIP_UNITY_BUILD_INCLUSION ON)
