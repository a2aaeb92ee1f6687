#pragma once

#include <filesystem>
#include <fstream>
#include <string>

// Where tests find the build folder and the source tree. Neither path is
// compiled into the objects, so that checkouts in different folders share
// the compiler cache: the test binary sits in the build folder, and the
// build folder's cache names the source tree.
namespace tw::testing {

inline std::filesystem::path buildDirectory() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

inline std::filesystem::path sourceDirectory() {
  std::ifstream cache(buildDirectory() / "CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return {};
}

}  // namespace tw::testing
