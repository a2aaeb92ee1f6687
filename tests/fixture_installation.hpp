#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing_build_paths.hpp"
#include "tests/fixture_bundle.hpp"

namespace tw::testing {

// A copy of the installed settings application in a simulated Mac's
// "Applications", as a debug build of its own (its controller endpoint and
// lease are no other test's), with a helper that fails at once.
struct FixtureInstallation {
  std::string rootID;
  std::filesystem::path root;   // "<home>/Applications/Tarnwick.app"
  std::filesystem::path agent;  // its "Tarnwick Background.app", present unless left out

  // The programs that the build installed, or empty paths when it did not.
  static std::filesystem::path installedApplication() {
    return buildDirectory() / "Tarnwick.app/Contents/MacOS/Tarnwick";
  }
  static std::filesystem::path installedAgent() {
    return buildDirectory() /
           "Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app/Contents/MacOS/Tarnwick Background";
  }

  // `variant` names the debug build; `moreEntries` go into the
  // application's dictionary.
  static FixtureInstallation make(const std::string& home, const std::string& variant, bool withAgent = true,
                                  const std::string& moreEntries = "") {
    FixtureInstallation made;
    made.rootID = "com.vesk.Quorvane.debug." + variant;
    made.root = std::filesystem::path(home) / "Applications/Tarnwick.app";
    made.agent = made.root / "Contents/Library/LoginItems/Tarnwick Background.app";
    const std::string build = "<key>QuorvaneBuildConfiguration</key><string>debug</string>"
                              "<key>QuorvaneBuildVariant</key><string>" +
                              variant +
                              "</string>"
                              "<key>QuorvaneControllerLeaseVersion</key><integer>1</integer>";
    makeFixtureBundle(made.root, made.rootID, installedApplication(), "Tarnwick",
                      "<key>CFBundleExecutable</key><string>Tarnwick</string>"
                      "<key>QuorvaneBackgroundControllerEnabled</key><true/>" +
                          build + moreEntries);
    if (withAgent) {
      makeFixtureBundle(made.agent, made.rootID + ".background", installedAgent(), "Tarnwick Background",
                        "<key>CFBundleExecutable</key><string>Tarnwick Background</string>"
                        "<key>QuorvaneBackgroundController</key><true/>" +
                            build);
    }
    const auto helper = made.root / "Contents/Helpers/Tarnwick Helper";
    std::filesystem::create_directories(helper.parent_path());
    std::ofstream(helper) << "#!/bin/sh\nexit 1\n";
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    return made;
  }
};

}  // namespace tw::testing
