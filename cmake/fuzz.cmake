# One fuzz target per reader of outside input: fuzz/<name>_fuzz.cpp, linked
# against the same `tw` library as everything else.
#
# With TW_FUZZ (scripts/fuzz: clang, the sanitizers and the fuzzer's coverage
# in every object) it becomes the libFuzzer program fuzz_<name>, and
# `tw_fuzz` builds them all. Otherwise it becomes replay_<name>, the same
# entry point under fuzz/replay_main.cpp, and the test FuzzReplay.<name>
# runs every seed of fuzz/corpus/<name> through it once: the regression check
# costs one small compile per target instead of a second build of the
# library, and a TW_SANITIZE build replays under the sanitizers.
file(GLOB TW_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
if(TW_FUZZ)
  add_custom_target(tw_fuzz)
else()
  add_library(tw_replay_main STATIC ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_compile_options(tw_replay_main PRIVATE ${TW_WARNINGS})
  set_target_properties(tw_replay_main PROPERTIES AUTOMOC OFF)
endif()
foreach(source IN LISTS TW_FUZZ_SOURCES)
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${name})
  if(TW_FUZZ)
    set(target fuzz_${name})
    add_executable(${target} ${source})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_dependencies(tw_fuzz ${target})
  else()
    set(target replay_${name})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE tw_replay_main)
    add_test(NAME FuzzReplay.${name} COMMAND ${target} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    target_compile_options(${target} PRIVATE ${TW_TEST_PROGRAM_COMPILE_OPTIONS})
    set_tests_properties(FuzzReplay.${name} PROPERTIES TIMEOUT 120 LABELS fuzz-replay)
  endif()
  target_compile_options(${target} PRIVATE ${TW_WARNINGS})
  # zlib for the targets that make archives with the tests' archive writer.
  target_link_libraries(${target} PRIVATE tw ZLIB::ZLIB)
  target_link_options(${target} PRIVATE -Wl,--as-needed)
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF AUTOMOC OFF)
endforeach()
