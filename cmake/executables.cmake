# The executables and the bundle-shaped installation tree they live in.

# The simulated Mac: one executable that also plays the outside programs, each
# reached through a link named after it in sim-bin/ (see platform/sim/services/tool.cpp,
# whose program table these names must match).
tw_executable(tarnwick-sim SOURCES ${CMAKE_SOURCE_DIR}/platform/sim/main.cpp)

set(TW_SIM_PROGRAMS log defaults pmset sysadminctl sudo env open launchctl codesign spctl xcrun ditto lipo
    pgrep pkill bash ssh displayplacer)
set(TW_SIM_LINKS)
foreach(program IN LISTS TW_SIM_PROGRAMS)
  set(link ${CMAKE_BINARY_DIR}/sim-bin/${program})
  add_custom_command(OUTPUT ${link}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/sim-bin
    COMMAND ${CMAKE_COMMAND} -E create_symlink ../$<TARGET_FILE_NAME:tarnwick-sim> ${link}
    DEPENDS tarnwick-sim VERBATIM)
  list(APPEND TW_SIM_LINKS ${link})
endforeach()
add_custom_target(sim-bin ALL DEPENDS ${TW_SIM_LINKS})

# An information dictionary as an XML property list. Arguments come in
# threes: key, type (string, integer, true, false or empty, which is the empty
# string) and value ("-" for the last three).
function(tw_info_plist output)
  set(body "")
  set(entries ${ARGN})
  list(LENGTH entries count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 3)
    math(EXPR t "${i} + 1")
    math(EXPR v "${i} + 2")
    list(GET entries ${i} key)
    list(GET entries ${t} type)
    list(GET entries ${v} value)
    string(APPEND body "\t<key>${key}</key>\n")
    if(type STREQUAL "string")
      string(APPEND body "\t<string>${value}</string>\n")
    elseif(type STREQUAL "empty")
      string(APPEND body "\t<string></string>\n")
    elseif(type STREQUAL "integer")
      string(APPEND body "\t<integer>${value}</integer>\n")
    else()
      string(APPEND body "\t<${type}/>\n")
    endif()
  endforeach()
  file(WRITE ${output} "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n${body}</dict>\n</plist>\n")
endfunction()

set(TW_BUNDLE_VERSION_KEYS
  CFBundleShortVersionString string ${PROJECT_VERSION}
  CFBundleVersion string 1
  CFBundlePackageType string APPL
  QuorvaneBuildConfiguration string release
  QuorvaneBuildVariant empty -
  QuorvaneControllerLeaseVersion integer 1
  RemoteKeychainAccessGroup string ${TW_SIGNING_TEAM}.com.vesk.Quorvane)

# The oldest system a build runs on, which the update compares with the
# release it installs.
set(TW_MINIMUM_SYSTEM_VERSION "14.0" CACHE STRING "LSMinimumSystemVersion of the application")

# The commit the build comes from, which the update's bundle check requires of
# a current build. A tree without history has none: its bundle then fails that
# check, as a build of unknown source should.
set(TW_SOURCE_REVISION_KEY)
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE tw_source_revision OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE tw_source_revision_status
  ERROR_QUIET)
if(tw_source_revision_status EQUAL 0 AND tw_source_revision MATCHES "^[a-f0-9]+$")
  set(TW_SOURCE_REVISION_KEY QuorvaneSourceRevision string ${tw_source_revision})
endif()

# The settings application: a client of the background controller. Its
# dictionary says what kind of build it is, for the update's bundle check.
tw_info_plist(${CMAKE_BINARY_DIR}/bundle/Tarnwick.plist
  CFBundleIdentifier string com.vesk.Quorvane
  CFBundleExecutable string Tarnwick
  CFBundleName string Tarnwick
  CFBundleDisplayName string Tarnwick
  QuorvaneBackgroundControllerEnabled true -
  QuorvaneLoginLauncherEnabled true -
  QuorvaneDistribution string commercial
  QuorvaneSigningPolicy string xcode-cloud-developer-id-v3
  QuorvaneInstallName string Tarnwick.app
  LSMinimumSystemVersion string ${TW_MINIMUM_SYSTEM_VERSION}
  ${TW_SOURCE_REVISION_KEY}
  ${TW_BUNDLE_VERSION_KEYS})

# The release description the update's bundle check compares as a whole.
file(WRITE ${CMAKE_BINARY_DIR}/bundle/PublicUpdates.json
  "{\"schema\":1,\"origin\":\"${TW_RELEASE_ORIGIN}\",\"signingPolicy\":\"xcode-cloud-developer-id-v3\","
  "\"archiveRoot\":\"Tarnwick.app\",\"architecture\":\"arm64\",\"maximumSize\":26214400}\n")

# The background agent, a login item inside the application.
tw_info_plist("${CMAKE_BINARY_DIR}/bundle/Tarnwick Background.plist"
  CFBundleIdentifier string com.vesk.Quorvane.background
  CFBundleExecutable string "Tarnwick Background"
  CFBundleName string "Tarnwick Background"
  QuorvaneBackgroundController true -
  LSUIElement true -
  ${TW_BUNDLE_VERSION_KEYS})

# The local MCP stdio bridge, a login item of its own inside the application,
# whose executable name the agent's peer check expects.
tw_info_plist("${CMAKE_BINARY_DIR}/bundle/Tarnwick Local MCP Bridge.plist"
  CFBundleIdentifier string com.vesk.Quorvane.local-mcp-bridge
  CFBundleExecutable string QuorvaneLocalMCPBridge
  CFBundleName string "Tarnwick Local MCP Bridge"
  ${TW_BUNDLE_VERSION_KEYS})

# A symbolic link `name` (relative to the installed tree) with the exact text
# `text`, made at install time over whatever stood there.
function(tw_install_link name text)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${name}\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"${text}\" \"\${link}\" SYMBOLIC)
  ")
endfunction()

# The stand-in provisioning profile of a role that carries one: made from the
# team and the role's identifier alone, so that every build of one team and
# role has the same bytes, which the update's candidate check compares.
function(tw_provisioning_profile output identifier)
  tw_info_plist(${output}
    AppIDName string ${identifier}
    ApplicationIdentifierPrefix string ${TW_SIGNING_TEAM}
    TeamIdentifier string ${TW_SIGNING_TEAM}
    application-identifier string ${TW_SIGNING_TEAM}.${identifier}
    com.apple.developer.team-identifier string ${TW_SIGNING_TEAM})
endfunction()

# Only the six role executables of the bundle carry an execute bit: the
# information dictionaries, tables, scripts and profiles are plain files.
set(TW_PLAIN_FILE OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(TW_APP Tarnwick.app/Contents)
set(TW_AGENT "${TW_APP}/Library/LoginItems/Tarnwick Background.app/Contents")
install(DIRECTORY DESTINATION ${TW_APP}/MacOS)
install(DIRECTORY DESTINATION ${TW_APP}/Helpers)
# The localization tables; the background agent is a bundle of its own, so it
# carries its own copy.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/bundle/resources/ DESTINATION ${TW_APP}/Resources FILE_PERMISSIONS ${TW_PLAIN_FILE})
install(DIRECTORY DESTINATION "${TW_AGENT}/MacOS")
install(DIRECTORY ${CMAKE_SOURCE_DIR}/bundle/resources/ DESTINATION "${TW_AGENT}/Resources"
  FILE_PERMISSIONS ${TW_PLAIN_FILE})
install(FILES ${CMAKE_BINARY_DIR}/bundle/Tarnwick.plist DESTINATION ${TW_APP} RENAME Info.plist
  PERMISSIONS ${TW_PLAIN_FILE})
install(FILES ${CMAKE_BINARY_DIR}/bundle/PublicUpdates.json DESTINATION ${TW_APP}/Resources
  PERMISSIONS ${TW_PLAIN_FILE})
tw_provisioning_profile(${CMAKE_BINARY_DIR}/bundle/Tarnwick.provisionprofile com.vesk.Quorvane)
tw_provisioning_profile("${CMAKE_BINARY_DIR}/bundle/Tarnwick Background.provisionprofile"
  com.vesk.Quorvane.background)
install(FILES ${CMAKE_BINARY_DIR}/bundle/Tarnwick.provisionprofile DESTINATION ${TW_APP}
  RENAME embedded.provisionprofile PERMISSIONS ${TW_PLAIN_FILE})
install(FILES "${CMAKE_BINARY_DIR}/bundle/Tarnwick Background.provisionprofile" DESTINATION "${TW_AGENT}"
  RENAME embedded.provisionprofile PERMISSIONS ${TW_PLAIN_FILE})
# The personal update's install scripts: bash runs them, so they need no
# execute bit, and only the application's own bundle carries them.
install(FILES ${CMAKE_SOURCE_DIR}/update/personal/Install.command ${CMAKE_SOURCE_DIR}/update/personal/RunPersonalUpdate.command
  DESTINATION ${TW_APP}/Resources PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The helper finds its application through its own place in the bundle, and
# runs on other Macs over SSH, so it stays a command-line program: tw and Qt
# Core, no GUI library.
tw_executable(tarnwick-helper OUTPUT_NAME "Tarnwick Helper" SOURCES ${CMAKE_SOURCE_DIR}/helper/main.cpp)
# Every request that is not a resident read starts a helper, and most of a
# start is the loader binding the libraries' symbols. OpenSSL's crypto library
# is linked to bind all of its own at once, several thousand on every start;
# taken from its static archive, only the parts the helper uses come in, bound
# when linking, and the shared library drops out (--as-needed).
find_library(TW_STATIC_CRYPTO NAMES libcrypto.a)
if(TW_STATIC_CRYPTO)
  target_link_libraries(tarnwick-helper PRIVATE ${TW_STATIC_CRYPTO})
endif()
# The helper is a bundle of its own, so that a running helper counts as
# itself, never as the application; its bare path stays a link into it.
tw_info_plist("${CMAKE_BINARY_DIR}/bundle/Tarnwick Helper.plist"
  CFBundleIdentifier string com.vesk.Quorvane.helper
  CFBundleExecutable string "Tarnwick Helper"
  CFBundleName string "Tarnwick Helper"
  ${TW_BUNDLE_VERSION_KEYS})
tw_provisioning_profile("${CMAKE_BINARY_DIR}/bundle/Tarnwick Helper.provisionprofile" com.vesk.Quorvane.helper)
set(TW_HELPER "${TW_APP}/Helpers/Tarnwick Helper.app/Contents")
install(TARGETS tarnwick-helper RUNTIME DESTINATION "${TW_HELPER}/MacOS")
install(FILES "${CMAKE_BINARY_DIR}/bundle/Tarnwick Helper.plist" DESTINATION "${TW_HELPER}" RENAME Info.plist
  PERMISSIONS ${TW_PLAIN_FILE})
install(FILES "${CMAKE_BINARY_DIR}/bundle/Tarnwick Helper.provisionprofile" DESTINATION "${TW_HELPER}"
  RENAME embedded.provisionprofile PERMISSIONS ${TW_PLAIN_FILE})
tw_install_link("${TW_APP}/Helpers/Tarnwick Helper" "Tarnwick Helper.app/Contents/MacOS/Tarnwick Helper")
tw_install_link("${TW_APP}/Helpers/QuorvaneHelper" "Tarnwick Helper")
install(FILES "${CMAKE_BINARY_DIR}/bundle/Tarnwick Background.plist" DESTINATION "${TW_AGENT}" RENAME Info.plist
  PERMISSIONS ${TW_PLAIN_FILE})

# The application and its background agent: one program, two bundles; the
# information dictionary of each decides the role.
tw_executable(tarnwick-app OUTPUT_NAME Tarnwick SOURCES ${CMAKE_SOURCE_DIR}/app/shell/main.cpp LIBS Qt6::Gui)
tw_executable(tarnwick-background OUTPUT_NAME "Tarnwick Background" SOURCES ${CMAKE_SOURCE_DIR}/app/shell/main.cpp
  LIBS Qt6::Gui)
tw_qml_views(tarnwick-app)
tw_qml_views(tarnwick-background)
install(TARGETS tarnwick-app RUNTIME DESTINATION ${TW_APP}/MacOS)
install(TARGETS tarnwick-background RUNTIME DESTINATION "${TW_AGENT}/MacOS")
tw_install_link("${TW_APP}/MacOS/Quorvane" "Tarnwick")
# The installation reads the application's executable whole to compare its
# digest, up to 64 MiB; a build past that could never update itself. A
# sanitized build, several times larger, is never released.
if(NOT TW_SANITIZE)
  install(CODE "
    file(SIZE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TW_APP}/MacOS/Tarnwick\" size)
    if(size GREATER 67108864)
      message(FATAL_ERROR \"${TW_APP}/MacOS/Tarnwick has \${size} bytes, more than 67,108,864\")
    endif()
  ")
endif()

# The bridge reads and writes its standard streams and one socket: tw and Qt
# Core, no event loop and no GUI library.
set(TW_BRIDGE "${TW_APP}/Library/LoginItems/Tarnwick Local MCP Bridge.app/Contents")
tw_executable(tarnwick-local-mcp-bridge OUTPUT_NAME QuorvaneLocalMCPBridge
  SOURCES ${CMAKE_SOURCE_DIR}/tools/bridge/main.cpp)
install(TARGETS tarnwick-local-mcp-bridge RUNTIME DESTINATION "${TW_BRIDGE}/MacOS")
install(FILES "${CMAKE_BINARY_DIR}/bundle/Tarnwick Local MCP Bridge.plist" DESTINATION "${TW_BRIDGE}"
  RENAME Info.plist PERMISSIONS ${TW_PLAIN_FILE})

# The intent host plays the platform's part for the App Intents on this
# machine: a tool of the build folder only, never part of the bundle.
tw_executable(tarnwick-intents SOURCES ${CMAKE_SOURCE_DIR}/tools/intents/main.cpp)

# The login item the platform starts at login: it opens the background agent
# without activating it and quits. tw and Qt Core: no event loop of a window
# process, no GUI or network library.
tw_info_plist("${CMAKE_BINARY_DIR}/bundle/Tarnwick Login.plist"
  CFBundleIdentifier string com.vesk.Quorvane.login
  CFBundleExecutable string "Tarnwick Login"
  CFBundleName string "Tarnwick Login"
  LSUIElement true -
  ${TW_BUNDLE_VERSION_KEYS})
set(TW_LAUNCHER "${TW_APP}/Library/LoginItems/Tarnwick Login.app/Contents")
tw_executable(tarnwick-login OUTPUT_NAME "Tarnwick Login" SOURCES ${CMAKE_SOURCE_DIR}/tools/launcher/main.cpp)
install(TARGETS tarnwick-login RUNTIME DESTINATION "${TW_LAUNCHER}/MacOS")
install(FILES "${CMAKE_BINARY_DIR}/bundle/Tarnwick Login.plist" DESTINATION "${TW_LAUNCHER}" RENAME Info.plist
  PERMISSIONS ${TW_PLAIN_FILE})

# The update stager: downloads and unpacks one update archive for the
# self-update. tw with Qt Core and Network: no GUI library. Its bundle lies
# among the helpers, reached through the link "Contents/Helpers/Tarnwick
# Updater" as the helper's would be.
tw_info_plist("${CMAKE_BINARY_DIR}/bundle/Tarnwick Updater.plist"
  CFBundleIdentifier string com.vesk.Quorvane.updater
  CFBundleExecutable string "Tarnwick Updater"
  CFBundleName string "Tarnwick Updater"
  ${TW_BUNDLE_VERSION_KEYS})
set(TW_UPDATER "${TW_APP}/Helpers/Tarnwick Updater.app/Contents")
tw_executable(tarnwick-updater OUTPUT_NAME "Tarnwick Updater" SOURCES ${CMAKE_SOURCE_DIR}/tools/stager/main.cpp)
install(TARGETS tarnwick-updater RUNTIME DESTINATION "${TW_UPDATER}/MacOS")
install(FILES "${CMAKE_BINARY_DIR}/bundle/Tarnwick Updater.plist" DESTINATION "${TW_UPDATER}" RENAME Info.plist
  PERMISSIONS ${TW_PLAIN_FILE})
tw_install_link("${TW_APP}/Helpers/Tarnwick Updater" "Tarnwick Updater.app/Contents/MacOS/Tarnwick Updater")
