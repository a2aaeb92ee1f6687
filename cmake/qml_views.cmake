# The application's views: one QML module, `Tarnwick`, of the QML files of
# app/qml/ (what every view shares) and of each face's views folder
# (app/<face>/views/), side by side under qrc:/tarnwick/qml/Tarnwick/
# (QmlViewLoader::url), so that a view names another by its type alone,
# whichever folder holds it. The module also holds the C++ types that the
# views use: every class of the library that says QML_ELEMENT (or names
# itself with QML_NAMED_ELEMENT) is registered from the build. qmlcachegen
# compiles every file with the programs, so no start of a window parses or
# compiles a view, and qmllint checks them all (tw_views_qmllint).
#
# The module is a library of its own with a static plugin: a program that
# links the plugin carries the views, compiled, and registers their types
# as it starts; the helper and the tools, which link only tw, carry none of
# it.
file(GLOB TW_QML_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/qml/*.qml ${CMAKE_SOURCE_DIR}/app/*/views/*.qml)
foreach(file IN LISTS TW_QML_FILES)
  get_filename_component(name ${file} NAME)
  set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
endforeach()
# Where the modules lie in the build folder, for qmlcachegen and qmllint.
set(TW_QML_OUTPUT ${CMAKE_BINARY_DIR}/qml)
# The registered types come from the library's own meta-object data: the
# registration names each class's header by its file name alone, so every
# folder of app/ that holds headers is on its include path.
qt6_extract_metatypes(tw)
get_target_property(tw_metatypes tw INTERFACE_QT_META_TYPES_BUILD_FILE)
file(GLOB_RECURSE tw_app_headers ${CMAKE_SOURCE_DIR}/app/*.hpp)
set(tw_app_header_folders)
foreach(header IN LISTS tw_app_headers)
  get_filename_component(folder ${header} DIRECTORY)
  list(APPEND tw_app_header_folders ${folder})
endforeach()
list(REMOVE_DUPLICATES tw_app_header_folders)
add_library(tw_views STATIC)
set_target_properties(tw_views PROPERTIES INTERFACE_QT_META_TYPES_BUILD_FILE ${tw_metatypes})
qt_add_qml_module(tw_views URI Tarnwick VERSION 1.0 RESOURCE_PREFIX /tarnwick/qml
  OUTPUT_DIRECTORY ${TW_QML_OUTPUT}/Tarnwick PLUGIN_TARGET tw_views_plugin DEPENDENCIES QtQuick
  QML_FILES ${TW_QML_FILES})
target_link_libraries(tw_views PRIVATE tw Qt6::Quick)
target_include_directories(tw_views PRIVATE ${tw_app_header_folders})
function(tw_qml_views target)
  target_link_libraries(${target} PRIVATE tw_views_plugin)
endfunction()

# The lab's views (lab/qml/), a module of their own, `TarnwickLab`, for the
# routing harness and the tests alone: the bundle's programs never carry them.
file(GLOB TW_LAB_QML_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/lab/qml/*.qml)
foreach(file IN LISTS TW_LAB_QML_FILES)
  get_filename_component(name ${file} NAME)
  set_source_files_properties(${file} PROPERTIES QT_RESOURCE_ALIAS ${name})
endforeach()
add_library(tw_lab_views STATIC)
qt_add_qml_module(tw_lab_views URI TarnwickLab VERSION 1.0 RESOURCE_PREFIX /tarnwick/qml
  OUTPUT_DIRECTORY ${TW_QML_OUTPUT}/TarnwickLab PLUGIN_TARGET tw_lab_views_plugin QML_FILES ${TW_LAB_QML_FILES})
target_link_libraries(tw_lab_views PRIVATE Qt6::Quick)
function(tw_lab_qml_views target)
  target_link_libraries(${target} PRIVATE tw_lab_views_plugin)
endfunction()

# Only the sources that draw views see the Qt GUI and Quick headers: every
# other source of the library keeps its compile line, and with it the shared
# compiler cache. They compile on their own, outside the unity batches, so
# that no batch the helper pulls in reaches for a GUI library; the library
# links Qt Quick for them, which programs that use none of it drop again
# (--as-needed). A source of another folder that reaches the Quick headers
# through a view joins the list, as does the simulated screen capture, which
# draws and encodes pictures, and the check of a downloaded JPEG.
file(GLOB TW_QUICK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/qml/*.cpp ${CMAKE_SOURCE_DIR}/app/*/views/*.cpp)
list(APPEND TW_QUICK_SOURCES
  ${CMAKE_SOURCE_DIR}/app/shell/render_mode.cpp
  ${CMAKE_SOURCE_DIR}/app/status_menu/monitor_status_menu.cpp
  ${CMAKE_SOURCE_DIR}/app/status_menu/monitor_status_menu_wiring.cpp
  ${CMAKE_SOURCE_DIR}/app/status_menu/monitor_status_menu_test.cpp
  ${CMAKE_SOURCE_DIR}/app/shell/render_mode_test.cpp
  ${CMAKE_SOURCE_DIR}/platform/sim/displays/sim_screen_capture.cpp
  ${CMAKE_SOURCE_DIR}/platform/runtime/files/jpeg_image_check.cpp
  ${CMAKE_SOURCE_DIR}/lab/routing_fixture.cpp
  ${CMAKE_SOURCE_DIR}/lab/routing_fixture_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/intent_capture_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/app_modes_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/demo_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/remote_external_enrollment_sheet_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/public_update_window_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/remote_mac_setup_sheet_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/plain_quick_window/plain_quick_window_main.cpp
  ${CMAKE_SOURCE_DIR}/bench/canvas_geometry_bench.cpp
  ${CMAKE_SOURCE_DIR}/bench/placement_glow_bench.cpp)
set(TW_QUICK_INCLUDES)
# The modules' own folders; the system folder that some of them name would
# break the standard library's own header order.
foreach(module Gui Qml QmlModels OpenGL Quick)
  list(APPEND TW_QUICK_INCLUDES
    "$<FILTER:$<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>,EXCLUDE,^/usr/include/?$>")
endforeach()
set_source_files_properties(${TW_QUICK_SOURCES} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON
  INCLUDE_DIRECTORIES "${TW_QUICK_INCLUDES}" COMPILE_DEFINITIONS "QT_GUI_LIB;QT_QML_LIB;QT_QUICK_LIB")
target_link_libraries(tw PUBLIC "$<LINK_ONLY:Qt6::Quick>")
# The dispatcher's standard hooks reach the render mode; on their own they
# keep the unity batch the helper pulls in from reaching for it.
set_source_files_properties(${CMAKE_SOURCE_DIR}/app/shell/quorvane_app_standard.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The capture's defaults reach the simulated screen capture; on their own they
# keep the batch of native permits, which the helper pulls in, free of it.
set_source_files_properties(${CMAKE_SOURCE_DIR}/remote/permits/remote_native_capture.cpp
  ${CMAKE_SOURCE_DIR}/remote/permits/remote_capture_buffer.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# In a unity build the sources that see the Quick headers batch too, among
# themselves: per target and folder, in batches of the unity size, so that
# each batch reads those headers (about two thirds of a view test's compile)
# once. A folder's batch holds nothing but such sources, so a program that
# pulls one in reaches for no library the source alone would not. A source
# that includes its own moc output stays alone: moc reads only what a target
# compiles.
function(tw_quick_batches target)
  if(NOT TW_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(batches)
  foreach(source IN LISTS sources)
    if(NOT source IN_LIST TW_QUICK_SOURCES)
      continue()
    endif()
    file(STRINGS ${source} own_moc REGEX "^#include \"[^\"]*\\.moc\"")
    if(own_moc)
      continue()
    endif()
    tw_next_folder_batch(${source})
    if(NOT batch IN_LIST batches)
      list(APPEND batches ${batch})
      set(content_${batch} "")
    endif()
    string(APPEND content_${batch} "#include \"${source}\"\n")
    set_source_files_properties(${source} PROPERTIES HEADER_FILE_ONLY ON)
  endforeach()
  foreach(batch IN LISTS batches)
    set(file ${CMAKE_BINARY_DIR}/quick_batches/${target}_${batch}.cpp)
    file(GENERATE OUTPUT ${file} CONTENT "${content_${batch}}")
    target_sources(${target} PRIVATE ${file})
    set_source_files_properties(${file} PROPERTIES GENERATED ON SKIP_UNITY_BUILD_INCLUSION ON
      INCLUDE_DIRECTORIES "${TW_QUICK_INCLUDES}" COMPILE_DEFINITIONS "QT_GUI_LIB;QT_QML_LIB;QT_QUICK_LIB")
  endforeach()
endfunction()
tw_quick_batches(tw)
