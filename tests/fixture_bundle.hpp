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

}  // namespace tw::testing
