#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tw::testing {

// An application bundle for a test: "Contents/Info.plist" with the given
// identifier and any further entries (raw plist XML), and, when `program` is
// given, a copy of it in "Contents/MacOS/" under `executable`.
inline void makeFixtureBundle(const std::filesystem::path& bundle, const std::string& identifier,
                              const std::filesystem::path& program = {}, const std::string& executable = "",
                              const std::string& moreEntries = "") {
  std::filesystem::create_directories(bundle / "Contents" / "MacOS");
  std::ofstream(bundle / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      << "<key>CFBundleIdentifier</key><string>" << identifier << "</string>" << moreEntries << "</dict></plist>\n";
  if (!program.empty()) {
    const auto name = executable.empty() ? program.filename() : std::filesystem::path(executable);
    std::filesystem::copy_file(program, bundle / "Contents" / "MacOS" / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

// Every folder and file below `root`, and `root` itself, readable, and every
// program and folder enterable, by every account of this machine: for what
// another simulated Mac's account runs.
inline void openToEveryAccount(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const auto open = [](const fs::path& path) {
    const auto mode = fs::status(path).permissions();
    auto wanted = fs::perms::group_read | fs::perms::others_read;
    if (fs::is_directory(path) || (mode & fs::perms::owner_exec) != fs::perms::none) {
      wanted |= fs::perms::group_exec | fs::perms::others_exec;
    }
    fs::permissions(path, wanted, fs::perm_options::add);
  };
  open(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) open(entry.path());
}

}  // namespace tw::testing
