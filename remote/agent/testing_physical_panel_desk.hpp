#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/services/sim_host.hpp"
#include "remote/agent/physical_panel_qualification.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_local_consent.hpp"

namespace tw::testing {

// A simulated desk of two external monitors with serial numbers and no
// built-in display, on a Mac with a platform UUID and a system build, with
// the remote state directory, a console of the effective user and a clock
// the test moves; and the profile, qualification and request that this desk
// makes valid.
class PhysicalPanelDeskTest : public SimMacTest {
 protected:
  static constexpr int64_t kNow = 1'800'000'000;
  static constexpr const char* kPanelA = "A1111111-1111-4111-8111-111111111111";
  static constexpr const char* kPanelB = "B2222222-2222-4222-8222-222222222222";
  static constexpr const char* kWork = "C3333333-3333-4333-8333-333333333333";

  void SetUp() override {
    SimMacTest::SetUp();
    ASSERT_EQ(command({"display", "remove", "1"}).exit, 0);
    ASSERT_EQ(command({"display", "remove", "2"}).exit, 0);
    addMonitor(kPanelA, 1111);
    addMonitor(kPanelB, 2222);
    ASSERT_TRUE(platform::makePrivateDirectory(directory_.string()));
  }

  // Adds an external monitor, "--vendor" and the rest in `more`.
  void addMonitor(const std::string& uuid, uint32_t serial, std::vector<std::string> more = {}) {
    std::vector<std::string> words = {"display", "add", "--external", "--uuid", uuid, "--serial",
                                      std::to_string(serial)};
    words.insert(words.end(), more.begin(), more.end());
    ASSERT_EQ(command(words).exit, 0);
  }
  // The display number of the online display with `uuid`, 0 when none.
  uint32_t numberOf(const std::string& uuid) const {
    for (const uint32_t number : displays_.online().numbers) {
      if (displays_.facts(number)->uuid == uuid) return number;
    }
    return 0;
  }

  RemotePhysicalPanelProvider::Environment environment() const {
    RemotePhysicalPanelProvider::Environment value;
    value.directory = directory_;
    value.displays = &displays_;
    value.host = &host_;
    value.clock = &clock_;
    value.currentConsole = [this] { return console_; };
    return value;
  }

  RemotePhysicalPanelProvider::LocalProfile profile() const {
    RemotePhysicalPanelProvider::LocalProfile value;
    value.revision = "D4444444-4444-4444-8444-444444444444";
    value.enabled = true;
    value.userID = static_cast<uint32_t>(::geteuid());
    value.workDisplayUUID = kWork;
    value.panels = {{kPanelA, PhysicalPanelPower::standby}, {kPanelB, PhysicalPanelPower::softOff}};
    value.hostID = std::string(43, 'h');
    value.machineID = host_.platformUUID();
    value.osBuild = host_.osBuild();
    value.panelIdentities = std::map<std::string, std::string>{
        {kPanelA, RemotePhysicalPanelProvider::identity(numberOf(kPanelA), displays_)},
        {kPanelB, RemotePhysicalPanelProvider::identity(numberOf(kPanelB), displays_)}};
    return value;
  }

  RemotePhysicalPanelProvider::Qualification qualification() const {
    return {profile(), console_.sessionID, console_.epoch, *console_.auditID, static_cast<double>(kNow + 30)};
  }

  // A request for the profile's panels, ending in 20 s.
  PhysicalPanelRequest request() const {
    const auto made = profile();
    PhysicalPanelRequest value;
    value.userID = console_.userID;
    value.sessionID = console_.sessionID;
    value.sessionEpoch = console_.epoch;
    value.auditID = *console_.auditID;
    value.profileRevision = made.revision;
    value.workDisplayUUID = made.workDisplayUUID;
    value.panels = made.panels;
    value.locallyQualified = made.panels;
    value.expiresAt = static_cast<double>(kNow + 20);
    return value;
  }

  // Writes `bytes` to `name` in the state directory as an owner-private file.
  void writeState(const std::string& name, const std::string& bytes) const {
    const auto path = directory_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << bytes;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  void writeProfile(const RemotePhysicalPanelProvider::LocalProfile& value) const {
    writeState(std::string(RemotePhysicalPanelProvider::localProfileFileName), value.toJson().dump());
  }
  void writeQualification(const RemotePhysicalPanelProvider::Qualification& value) const {
    writeState(std::string(RemotePhysicalPanelProvider::qualificationFileName), value.toJson().dump());
  }

  // What a forwarded lease needs in the state directory: the authority
  // `tag` (a relay deployment must be in force) and a consent generation.
  void allowForwarding(const std::string& tag) {
    ASSERT_TRUE(RemoteAuthority::write(tag, directory_.string()));
    auto consent = RemoteLocalConsent::start(directory_.string(), [this] { return console_; });
    ASSERT_TRUE(consent) << consent.error();
    (*consent)->finish();
  }

  std::filesystem::path directory_ = std::filesystem::path(home()) / "remote-host" / "com.vesk.Quorvane";
  platform::sim::SimDisplays displays_{platform::sim::SimHome(home())};
  platform::sim::SimHost host_{platform::sim::SimHome(home())};
  platform::ManualClock clock_{std::chrono::seconds(kNow), std::chrono::seconds(1000)};
  RemoteConsoleScope console_{static_cast<uint32_t>(::geteuid()), "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D",
                              RemoteConsoleScope::State::unlocked, "AAAAAQ.100007", 100007, false};
};

}  // namespace tw::testing
