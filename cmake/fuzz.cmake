# One libFuzzer target per reader of outside input: fuzz/<name>_fuzz.cpp
# becomes fuzz_<name>, linked against the same `tw` library as everything
# else. `tw_fuzz` builds them all; scripts/fuzz runs them.
file(GLOB TW_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
add_custom_target(tw_fuzz)
foreach(source IN LISTS TW_FUZZ_SOURCES)
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  add_executable(fuzz_${name} ${source})
  target_compile_options(fuzz_${name} PRIVATE ${TW_WARNINGS})
  target_link_libraries(fuzz_${name} PRIVATE tw)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer -Wl,--as-needed)
  set_target_properties(fuzz_${name} PROPERTIES UNITY_BUILD OFF AUTOMOC OFF)
  add_dependencies(tw_fuzz fuzz_${name})
endforeach()
