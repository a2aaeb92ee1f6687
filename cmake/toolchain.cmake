# One compiler for every build of the tree: clang 19 against the system's
# libstdc++ (which Qt and QCoro are built against), linked by lld. GCC 12
# mis-compiles coroutines (temporaries of awaited calls destroyed twice), and
# the fuzzing build needs clang anyway, so the fuzzers test the code that ships.
# scripts/setup installs both (Debian's clang-19 and lld-19).
find_program(TW_CLANGXX clang++-19 REQUIRED)
set(CMAKE_CXX_COMPILER ${TW_CLANGXX})
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -fuse-ld=lld)
