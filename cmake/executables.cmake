# The executables and the bundle-shaped installation tree they live in.
tw_executable(tarnwick-sim SOURCES ${CMAKE_SOURCE_DIR}/platform/sim/main.cpp)
