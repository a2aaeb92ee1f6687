#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/runtime/files/testing_build_paths.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/sim_process.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {

// The settings application with its background agent, installed in a
// simulated Mac's "Applications" as a debug build of its own (`variant`), so
// that its controller endpoint and notification names are no other test's.
// The programs are the installed ones of the build; the helper is a stand-in
// that answers nothing. `moreInfo` (raw plist XML) goes into both
// information dictionaries.
struct AgentInstallation {
  std::string rootID;
  std::filesystem::path root;
  std::filesystem::path agentBundle;

  // Whether the build has installed both programs.
  static bool available() {
    const auto installed = buildDirectory() / "Tarnwick.app/Contents";
    return std::filesystem::exists(installed / "MacOS/Tarnwick") && std::filesystem::exists(agentProgramIn(installed));
  }

  // An empty `variant` installs a release build under the product's own
  // identifiers, which the controller link's peer checks name: only such an
  // installation's settings application and agent talk over that link. Its
  // endpoint is the product's, in the run folder of the Mac it runs on.
  AgentInstallation(const SimulatedMac& mac, const std::string& variant, const std::string& moreInfo = "")
      : rootID(variant.empty() ? "com.vesk.Quorvane" : "com.vesk.Quorvane.debug." + variant),
        root(std::filesystem::path(mac.home()) / "Applications/Tarnwick.app"),
        agentBundle(root / "Contents/Library/LoginItems/Tarnwick Background.app"),
        home_(mac.home()) {
    const auto installed = buildDirectory() / "Tarnwick.app/Contents";
    const std::string build = "<key>QuorvaneBuildConfiguration</key><string>" +
                              std::string(variant.empty() ? "release" : "debug") +
                              "</string>"
                              "<key>QuorvaneBuildVariant</key><string>" +
                              variant +
                              "</string>"
                              "<key>QuorvaneControllerLeaseVersion</key><integer>1</integer>" +
                              moreInfo;
    makeFixtureBundle(root, rootID, installed / "MacOS/Tarnwick", "Tarnwick",
                      "<key>CFBundleExecutable</key><string>Tarnwick</string>"
                      "<key>QuorvaneBackgroundControllerEnabled</key><true/>" +
                          build);
    makeFixtureBundle(agentBundle, rootID + ".background", agentProgramIn(installed), "Tarnwick Background",
                      "<key>CFBundleExecutable</key><string>Tarnwick Background</string>"
                      "<key>QuorvaneBackgroundController</key><true/>" +
                          build);
    std::filesystem::create_directories(root / "Contents/Helpers");
    std::ofstream(root / "Contents/Helpers/Tarnwick Helper") << "#!/bin/sh\nexit 1\n";
    std::filesystem::permissions(root / "Contents/Helpers/Tarnwick Helper", std::filesystem::perms::owner_all);
  }

  std::filesystem::path agentProgram() const { return agentBundle / "Contents/MacOS/Tarnwick Background"; }

  // Runs the settings application with `args` to its end, offscreen.
  ProgramRun app(const QStringList& args) const { return run(root / "Contents/MacOS/Tarnwick", args); }

  // Runs one of its programs with `args` to its end, offscreen.
  ProgramRun run(const std::filesystem::path& program, const QStringList& args) const {
    return runApplicationProgram(program, args, home_);
  }

 private:
  static std::filesystem::path agentProgramIn(const std::filesystem::path& contents) {
    return contents / "Library/LoginItems/Tarnwick Background.app/Contents/MacOS/Tarnwick Background";
  }

  std::string home_;
};

}  // namespace tw::testing
