#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace tw::testing {

// A shell script `name` in `folder` that runs `body`, executable by its
// owner; its path.
inline std::string shellScript(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
  const std::filesystem::path path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

}  // namespace tw::testing
