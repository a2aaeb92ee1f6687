#pragma once

#include <signal.h>

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/mac/services/property_list.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/sim/cli/commands.hpp"
#include "tests/sim_process.hpp"
#include "update/public_update_verification.hpp"

namespace tw::testing {

// Runs an outside program of the Mac whose home is `home` through the path
// that the system's code names it by ("/usr/bin/codesign").
inline ProgramRun runMacTool(const std::string& home, const std::string& macPath, const QStringList& args) {
  const auto path = platform::tool(macPath, home);
  if (!path) return {};
  // Lexically: the link's own name chooses the program it plays.
  return runBuilt(std::filesystem::path(*path).lexically_relative(platform::buildDirectory()).string(), args, home);
}

// Whether process `pid` has a handler of SIGTERM installed.
inline bool catchesTerminate(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  }
  return false;
}

// Whether the program at `macPath`, started with `args` as a process of the
// Mac, blocks once it has taken the hang fault staged for "program:<persona>"
// until a signal ends it.
inline bool hangsUntilSignalled(const std::string& home, const std::string& macPath, const QStringList& args,
                                const std::string& persona) {
  const auto path = platform::tool(macPath, home);
  if (!path) return false;
  QProcess process;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(home));
  process.setProcessEnvironment(environment);
  process.start(QString::fromStdString(*path), args);
  if (!process.waitForStarted()) return false;
  // The rule is used up once the persona has taken it; from then on it hangs.
  while (platform::sim::runCommand({"fault", "list", "--json", "--home", home}).out.find("program:" + persona) !=
         std::string::npos) {
    if (process.waitForFinished(0)) return false;
  }
  // It hangs once it catches the signal that will end it, so that it
  // records how it ended.
  while (!catchesTerminate(static_cast<pid_t>(process.processId()))) {
    if (process.waitForFinished(0)) return false;
  }
  process.terminate();
  return process.waitForFinished(30'000) && process.exitStatus() == QProcess::CrashExit;
}

// One of the six roles of a release bundle: its folder below the main
// bundle ("" for the main bundle), identifier and executable.
struct ReleaseRole {
  std::string path;
  std::string identifier;
  std::string executable;
};

inline const std::vector<ReleaseRole>& releaseRoles() {
  static const std::vector<ReleaseRole> roles = {
      {"Contents/Helpers/Tarnwick Helper.app", "com.vesk.Quorvane.helper", "Tarnwick Helper"},
      {"Contents/Library/LoginItems/Tarnwick Background.app", "com.vesk.Quorvane.background", "Tarnwick Background"},
      {"Contents/Library/LoginItems/Tarnwick Login.app", "com.vesk.Quorvane.login", "Tarnwick Login"},
      {"Contents/Library/LoginItems/Tarnwick Local MCP Bridge.app", "com.vesk.Quorvane.local-mcp-bridge",
       "QuorvaneLocalMCPBridge"},
      {"Contents/Helpers/Tarnwick Updater.app", "com.vesk.Quorvane.updater", "Tarnwick Updater"},
      {"", "com.vesk.Quorvane", "Tarnwick"},
  };
  return roles;
}

inline const PublicUpdateVerification::Role& roleOf(const ReleaseRole& role) {
  for (const auto& known : PublicUpdateVerification::roles()) {
    if (known.id == role.identifier) return known;
  }
  throw std::logic_error("no role " + role.identifier);
}

// What the maker signs a role with: its application identifier, team and
// keychain groups when it carries a profile, nothing otherwise.
inline platform::PropertyListValue makerEntitlements(const ReleaseRole& role) {
  if (!roleOf(role).profile) return platform::PropertyListValue::object();
  const std::string team(PublicUpdateVerification::team());
  auto groups = platform::PropertyListValue::array();
  if (role.identifier == "com.vesk.Quorvane.background") groups.push_back(team + ".com.vesk.Quorvane.remote-host");
  return {{"com.apple.application-identifier", team + "." + role.identifier},
          {"com.apple.developer.team-identifier", team},
          {"keychain-access-groups", groups}};
}

// A release-like copy of the build's installation tree in `folder`: the
// installed `Tarnwick.app` with its `CFBundleVersion` set, and every role in
// its release place, the helper a bundle of its own reached through the link
// "Contents/Helpers/Tarnwick Helper" (a tree of a bare helper is given that
// shape). Roles a tree lacks get a copy of a small program of this machine.
// Nothing is signed.
class ReleaseBundle {
 public:
  ReleaseBundle(const std::filesystem::path& folder, const std::string& build = "1200")
      : path_(folder / "Tarnwick.app") {
    namespace fs = std::filesystem;
    fs::copy(fs::path(platform::buildDirectory()) / "Tarnwick.app", path_,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path helpers = path_ / "Contents/Helpers";
    const fs::path helperProgram = helpers / "Tarnwick Helper";
    // A tree with a bare helper gets its bundle here; one in the release
    // shape already has it, with the link in the bare helper's place.
    const bool bareHelper = !fs::is_symlink(helperProgram);
    if (bareHelper) {
      fs::create_directories(path_ / releaseRoles()[0].path / "Contents/MacOS");
      fs::rename(helperProgram, path_ / releaseRoles()[0].path / "Contents/MacOS/Tarnwick Helper");
    }
    for (const auto& role : releaseRoles()) {
      if (role.path.empty()) continue;
      const fs::path bundle = path_ / role.path;
      fs::create_directories(bundle / "Contents/MacOS");
      const fs::path executable = bundle / "Contents/MacOS" / role.executable;
      if (!fs::exists(executable)) fs::copy_file("/usr/bin/true", executable);
      if (fs::exists(bundle / "Contents/Info.plist")) {
        setBuildNumber(bundle, build);
      } else {
        writeInfo(bundle, role, build);
      }
    }
    if (bareHelper) fs::create_symlink("Tarnwick Helper.app/Contents/MacOS/Tarnwick Helper", helperProgram);
    setBuildNumber(path_, build);
  }

  // An installed tree as it stands, to sign as the maker: nothing is copied
  // or changed.
  static ReleaseBundle existing(std::filesystem::path app) { return ReleaseBundle(std::move(app), Existing{}); }

  const std::filesystem::path& path() const { return path_; }
  std::string role(const ReleaseRole& role) const { return role.path.empty() ? path_.string() : (path_ / role.path).string(); }
  std::string executable(const ReleaseRole& role) const {
    return (std::filesystem::path(this->role(role)) / "Contents/MacOS" / role.executable).string();
  }

  // How the maker signs: with the fixed, publicly known test key whose leaf
  // is the build's pinned one by default.
  static std::vector<std::string> makerKey() {
    return {"--key-file", (sourceDirectory() / "tests/maker.key").string()};
  }

  // Signs every role, the nested ones first, with `how` ("--key-file",
  // file, "--anchor", name, or "--untrusted-key", name) and `more` options;
  // true when every signature was made.
  bool sign(const std::string& home, const std::vector<std::string>& how = makerKey(),
            const std::vector<std::string>& more = {}) const {
    for (const auto& role : releaseRoles()) {
      if (!signRole(home, role, how, more)) return false;
    }
    return true;
  }

  // Signs every role as the maker does, each with its entitlements, whose
  // files are written into `scratch`, with the maker's key unless `how`
  // names another; true when every signature was made.
  bool signAsMaker(const std::string& home, const std::filesystem::path& scratch,
                   const std::vector<std::string>& how = makerKey()) const {
    for (const auto& role : releaseRoles()) {
      const std::filesystem::path file = scratch / (role.identifier + ".entitlements.plist");
      std::ofstream(file, std::ios::trunc) << platform::encodeXmlPropertyList(makerEntitlements(role)).value();
      if (!signRole(home, role, how, {"--entitlements", file.string()})) return false;
    }
    return true;
  }

  // Gives every role the release's `version` and the main bundle the
  // release's minimum system.
  void setReleaseVersions(const std::string& version, const std::string& minimumSystem) const {
    for (const auto& role : releaseRoles()) setInfoText(this->role(role), "CFBundleShortVersionString", version);
    setInfoText(path_, "LSMinimumSystemVersion", minimumSystem);
  }

  // Sets the text `key` of the information dictionary of `bundle`.
  static void setInfoText(const std::filesystem::path& bundle, const std::string& key, const std::string& value) {
    std::ifstream in(bundle / "Contents/Info.plist");
    std::stringstream text;
    text << in.rdbuf();
    auto info = platform::decodePropertyList(text.str()).value();
    info[key] = value;
    std::ofstream(bundle / "Contents/Info.plist", std::ios::trunc) << platform::encodeXmlPropertyList(info).value();
  }

  bool signRole(const std::string& home, const ReleaseRole& role, const std::vector<std::string>& how,
                const std::vector<std::string>& more = {}) const {
    std::vector<std::string> words = {"bundle", "sign", this->role(role), "--identifier", role.identifier,
                                      "--home", home, "--quiet"};
    words.insert(words.end(), how.begin(), how.end());
    words.insert(words.end(), more.begin(), more.end());
    return platform::sim::runCommand(words).exit == 0;
  }

 private:
  struct Existing {};
  ReleaseBundle(std::filesystem::path app, Existing) : path_(std::move(app)) {}

  static void writeInfo(const std::filesystem::path& bundle, const ReleaseRole& role, const std::string& build) {
    platform::PropertyListValue info = {{"CFBundleIdentifier", role.identifier},
                                        {"CFBundleExecutable", role.executable},
                                        {"CFBundleName", role.executable},
                                        {"CFBundleVersion", build}};
    std::ofstream(bundle / "Contents/Info.plist") << platform::encodeXmlPropertyList(info).value();
  }

  static void setBuildNumber(const std::filesystem::path& bundle, const std::string& build) {
    setInfoText(bundle, "CFBundleVersion", build);
  }

  std::filesystem::path path_;
};

}  // namespace tw::testing
