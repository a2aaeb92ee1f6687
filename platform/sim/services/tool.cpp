// Where the outside programs and the fixed macOS locations lie on the
// simulated Mac: a program is the build's sim-bin/ link to its stand-in, and
// /Applications and /System lie in folders of the Mac's own.

#include "platform/mac/services/tool.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

#include "platform/sim/state/sim_home.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform {

namespace {

struct Program {
  std::string_view path;
  std::string_view name;
};

// The outside programs the system runs, by the paths it runs them at.
constexpr std::array<Program, 20> kPrograms{{
    {"/usr/bin/log", "log"},
    {"/usr/bin/defaults", "defaults"},
    {"/usr/bin/pmset", "pmset"},
    {"/usr/sbin/sysadminctl", "sysadminctl"},
    {"/usr/bin/sudo", "sudo"},
    {"/usr/bin/env", "env"},
    {"/usr/bin/open", "open"},
    {"/bin/launchctl", "launchctl"},
    {"/usr/bin/codesign", "codesign"},
    {"/usr/sbin/spctl", "spctl"},
    {"/usr/bin/xcrun", "xcrun"},
    {"/usr/bin/ditto", "ditto"},
    {"/usr/bin/lipo", "lipo"},
    {"/usr/bin/pgrep", "pgrep"},
    {"/usr/bin/pkill", "pkill"},
    {"/bin/bash", "bash"},
    {"/usr/bin/ssh", "ssh"},
    // displayplacer is found at whichever of these its installer chose.
    {"/opt/homebrew/bin/displayplacer", "displayplacer"},
    {"/usr/local/bin/displayplacer", "displayplacer"},
    {"/opt/local/bin/displayplacer", "displayplacer"},
}};

std::string findBuildDirectory() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    fs::path folder = exe.parent_path();
    // Up to the folder holding "Tarnwick.app", six above the helper's
    // "Tarnwick.app/Contents/Helpers/Tarnwick Helper.app/Contents/MacOS".
    for (int level = 0; level < 7 && !folder.empty(); ++level) {
      if (fs::is_directory(fs::symlink_status(folder / "sim-bin", error))) return folder.string();
      if (folder == folder.root_path()) break;
      folder = folder.parent_path();
    }
  }
  return TW_BINARY_DIR;
}

// A file of this process's simulated Mac; nothing when the Mac or the file
// does not exist, an error when the file exists but cannot be trusted.
Expected<std::optional<json::Json>> simFile(const std::optional<sim::SimHome>& home, std::string_view name) {
  if (!home) return std::optional<json::Json>();
  const std::string path = home->path(name);
  if (!sim::stampOf(path)) return std::optional<json::Json>();
  auto document = sim::readStateFile(path);
  if (!document) return Unexpected{document.error()};
  return std::optional<json::Json>(std::move(*document));
}

bool listedAbsent(const json::Json& programs, std::string_view name) {
  const auto absent = programs.find("absent");
  if (absent == programs.end() || !absent->is_array()) return false;
  for (const auto& entry : *absent) {
    if (entry.is_string() && entry.get<std::string>() == name) return true;
  }
  return false;
}

bool installedAt(const json::Json& programs, std::string_view path) {
  const auto folder = programs.find("displayplacer");
  if (folder == programs.end() || !folder->is_string()) return false;
  return folder->get<std::string>() + "/displayplacer" == path;
}

Unexpected<std::string> noSuchFile(std::string_view path) { return Unexpected{std::string(path) + ": no such file"}; }

// The components of an absolute path without ".", ".." or empty components.
std::optional<std::vector<std::string_view>> cleanComponents(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::vector<std::string_view> parts;
  for (size_t start = 1; start <= path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return std::nullopt;
    parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

std::optional<sim::SimHome> environmentHome() {
  auto home = sim::SimHome::fromEnvironment();
  if (!home) return std::nullopt;
  return *home;
}

Expected<std::string> applicationsFolder(const std::optional<sim::SimHome>& home) {
  auto mac = simFile(home, "mac.json");
  if (!mac) return Unexpected{mac.error()};
  if (*mac) {
    const auto folder = (*mac)->find("applications");
    if (folder != (*mac)->end() && folder->is_string()) return folder->get<std::string>();
  }
  return buildDirectory();
}

std::string systemFolder(const std::optional<sim::SimHome>& home) {
  return home ? home->path("system") : std::string();
}

Expected<std::string> toolOf(std::string_view macPath, const std::optional<sim::SimHome>& home) {
  const auto program = std::find_if(kPrograms.begin(), kPrograms.end(), [&](auto& p) { return p.path == macPath; });
  if (program == kPrograms.end()) return noSuchFile(macPath);
  auto programs = simFile(home, "programs.json");
  if (!programs) return Unexpected{programs.error()};
  if (program->name == "displayplacer" && !(*programs && installedAt(**programs, macPath))) return noSuchFile(macPath);
  if (*programs && listedAbsent(**programs, program->name)) return noSuchFile(macPath);
  return buildDirectory() + "/sim-bin/" + std::string(program->name);
}

Expected<std::string> macPathOf(std::string_view path, const std::optional<sim::SimHome>& home) {
  const auto parts = cleanComponents(path);
  if (!parts || parts->empty()) return noSuchFile(path);
  std::string root;
  if ((*parts)[0] == "Applications") {
    auto folder = applicationsFolder(home);
    if (!folder) return Unexpected{folder.error()};
    root = *folder;
  } else if ((*parts)[0] == "System") {
    root = systemFolder(home);
  }
  if (root.empty()) return noSuchFile(path);
  for (size_t i = 1; i < parts->size(); ++i) root += "/" + std::string((*parts)[i]);
  return root;
}

}  // namespace

const std::string& buildDirectory() {
  static const std::string folder = findBuildDirectory();
  return folder;
}

const std::vector<std::string>& toolNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& program : kPrograms) {
      if (std::find(out.begin(), out.end(), program.name) == out.end()) out.emplace_back(program.name);
    }
    return out;
  }();
  return names;
}

Expected<std::string> tool(std::string_view macPath) { return toolOf(macPath, environmentHome()); }

Expected<std::string> tool(std::string_view macPath, const std::string& home) {
  return toolOf(macPath, sim::SimHome(home));
}

Expected<std::string> macPath(std::string_view path) { return macPathOf(path, environmentHome()); }

Expected<std::string> macPath(std::string_view path, const std::string& home) {
  return macPathOf(path, sim::SimHome(home));
}

std::string macFormOfPath(std::string_view realPath) {
  const auto home = environmentHome();
  const auto under = [&](const std::string& folder) {
    return !folder.empty() && realPath.substr(0, folder.size()) == folder &&
           (realPath.size() == folder.size() || realPath[folder.size()] == '/');
  };
  if (auto folder = applicationsFolder(home); folder && under(*folder)) {
    return "/Applications" + std::string(realPath.substr(folder->size()));
  }
  if (const std::string folder = systemFolder(home); under(folder)) {
    return "/System" + std::string(realPath.substr(folder.size()));
  }
  return std::string(realPath);
}

}  // namespace tw::platform
