# The relay deployment this build talks to: build configuration, compiled into
# one generated header and read only through RemoteDeployment::setting(). No
# environment variable or file changes it at run time.
#
# TW_RELAY_ORIGIN defaults to the production endpoint: the shipped build
# carries the production deployment. -DTW_RELAY_ORIGIN= builds one without a
# deployment, whose remote control refuses every record as coming from an
# untrusted build. A relay origin selects a deployment only when it is exactly
# one of the two endpoints below. The defaults are reserved example names:
# this build has no relay service of its own, and programs reach whatever
# answers for those names through the Mac's network settings.
set(TW_RELAY_PRODUCTION_ENDPOINT "https://relay.example" CACHE STRING "Production relay endpoint")
set(TW_RELAY_PREVIEW_ENDPOINT "https://preview.relay.example" CACHE STRING "Preview relay endpoint")
set(TW_ACCOUNT_ORIGIN "https://account.example" CACHE STRING "Origin of the account service for sign-in")
set(tw_relay_origin_help "Relay origin of this build's deployment (default: production; empty: none)")
# A folder configured while the default was empty keeps that empty value in
# its cache, and a new default never replaces a cached value. Such an entry
# still carries the old help text (one given with -D carries CMake's own), so
# it takes the production endpoint once; the new help text then marks it, and
# an empty value set after that stays.
get_property(tw_relay_origin_old_help CACHE TW_RELAY_ORIGIN PROPERTY HELPSTRING)
if(tw_relay_origin_old_help STREQUAL "Relay origin of this build's deployment (empty: none)")
  if("$CACHE{TW_RELAY_ORIGIN}" STREQUAL "")
    set_property(CACHE TW_RELAY_ORIGIN PROPERTY VALUE "${TW_RELAY_PRODUCTION_ENDPOINT}")
  endif()
  set_property(CACHE TW_RELAY_ORIGIN PROPERTY HELPSTRING "${tw_relay_origin_help}")
endif()
set(TW_RELAY_ORIGIN "${TW_RELAY_PRODUCTION_ENDPOINT}" CACHE STRING "${tw_relay_origin_help}")

# The values become C++ string literals: visible ASCII without the quotation
# mark or the reverse solidus, so that none can end its literal early.
foreach(setting TW_RELAY_ORIGIN TW_RELAY_PRODUCTION_ENDPOINT TW_RELAY_PREVIEW_ENDPOINT TW_ACCOUNT_ORIGIN)
  string(FIND "${${setting}}" "\"" quote)
  string(FIND "${${setting}}" "\\" backslash)
  if(NOT "${${setting}}" MATCHES "^[!-~]*$" OR NOT quote EQUAL -1 OR NOT backslash EQUAL -1)
    message(FATAL_ERROR "${setting} must be visible ASCII without a quotation mark or reverse solidus")
  endif()
endforeach()

set(TW_RELAY_DEPLOYMENT_DIR ${CMAKE_BINARY_DIR}/generated/relay)
configure_file(${CMAKE_SOURCE_DIR}/cmake/relay_deployment_setting.hpp.in
               ${TW_RELAY_DEPLOYMENT_DIR}/relay_deployment_setting.hpp @ONLY)
# Only the one source that reads the setting sees the generated folder, so
# the other objects keep their compiler-cache entries across configurations.
set_source_files_properties(${CMAKE_SOURCE_DIR}/remote/relay/remote_deployment_setting.cpp PROPERTIES
  INCLUDE_DIRECTORIES ${TW_RELAY_DEPLOYMENT_DIR} SKIP_UNITY_BUILD_INCLUSION ON)
