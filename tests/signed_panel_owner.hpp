#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "remote/agent/testing_physical_panel_desk.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/sim_line_child.hpp"

namespace tw::testing {

// The panel desk with a background agent that owns panel workers: a
// program of this build copied into a fixture bundle and signed there at
// test time, so that its workers and watchdogs trust it as their parent,
// running as the owner the test drives.
class SignedPanelOwnerTest : public PhysicalPanelDeskTest {
 protected:
  static constexpr const char* kOwnerBundleID = "com.vesk.Quorvane.background";

  // Starts the build's program `name` as the owner, and takes the remote
  // state directory it reports, made with private folders up to the home,
  // and the Mac's console.
  void startOwner(const std::string& name) {
    const std::filesystem::path bundle = std::filesystem::path(home()) / "Agents" / "Tarnwick Background.app";
    makeFixtureBundle(bundle, kOwnerBundleID, buildDirectory() / name, "Tarnwick Background",
                      "<key>CFBundleExecutable</key><string>Tarnwick Background</string>");
    ASSERT_EQ(command({"bundle", "sign", bundle.string(), "--identifier", kOwnerBundleID, "--anchor", "test-maker"})
                  .exit,
              0);
    program_ = (bundle / "Contents/MacOS/Tarnwick Background").string();
    owner_ = std::make_unique<SimLineChild>(program_, std::vector<std::string>{}, home());
    directory_ = owner_->ask("directory");
    ASSERT_FALSE(directory_.empty());
    std::filesystem::create_directories(directory_);
    for (std::filesystem::path folder = directory_; folder != std::filesystem::path(home());
         folder = folder.parent_path()) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    console_ = RemoteNativeConsole::current(platform::sim::SimConsole(platform::sim::SimHome(home())));
  }

  std::string program_;
  std::unique_ptr<SimLineChild> owner_;
};

}  // namespace tw::testing
