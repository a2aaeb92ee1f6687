#include "remote/agent/physical_panel_native_transport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/mac/displays/displays.hpp"
#include "platform/sim/displays/sim_av_services.hpp"
#include "platform/sim/displays/sim_panels.hpp"
#include "platform/sim/security/sim_console.hpp"
#include "platform/sim/services/sim_power_assertions.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/state_file.hpp"
#include "remote/agent/testing_physical_panel_forward.hpp"
#include "remote/permits/remote_native_console.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using DdcLines = std::vector<std::string>;

PhysicalPanelError panelFailure(PhysicalPanelFailure value) { return PhysicalPanelError(std::move(value)); }

// The desk of two monitors A and B answering the standard form with the
// power mode on (D6 = 1 of 5), a work display, the enrolled profile, the
// Mac's own console, and a live forwarded permit that carries the desk
// store's guard. Every DDC wait is written down with its place among the
// transfers of ddc-log.jsonl.
class NativePanelTransport : public testing::PhysicalPanelForwardTest {
 protected:
  void SetUp() override {
    PhysicalPanelForwardTest::SetUp();
    addMonitor(kWork, 3333, {"--ddc", "none"});
    writeProfile(profile());
    console_ = RemoteNativeConsole::current(simConsole_);
    guardDesk();
    issue();
  }

  std::unique_ptr<PhysicalPanelNativeTransport> transport(PhysicalPanelRequest asked) {
    auto environment = forwarding();
    environment.currentConsole = [this] { return RemoteNativeConsole::current(simConsole_); };
    PhysicalPanelNativeTransport::Facilities facilities;
    facilities.avServices = &services_;
    facilities.powerAssertions = &assertions_;
    facilities.sleep = [this](std::chrono::milliseconds span) { waits_.emplace_back(logged().size(), span.count()); };
    return std::make_unique<PhysicalPanelNativeTransport>(std::move(asked), [this] { return ownerLive_; },
                                                          std::move(environment), facilities);
  }

  std::vector<json::Json> logged() const { return platform::sim::readRecords(home_, "ddc-log.jsonl").value(); }

  // The DDC transfers and waits since the last call, in order: "write 37/51
  // 82 01 D6 6A", "wait 10", "read 37/0 ×11".
  DdcLines transcript() {
    const auto records = logged();
    DdcLines lines;
    size_t wait = 0;
    for (size_t i = seen_; i <= records.size(); ++i) {
      for (; wait < waits_.size() && waits_[wait].first <= i; ++wait) {
        lines.push_back("wait " + std::to_string(waits_[wait].second));
      }
      if (i == records.size()) break;
      const json::Json& r = records[i];
      const std::string bytes = r["bytes"];
      char chip[8];
      std::snprintf(chip, sizeof chip, "%02X", r["chip"].get<unsigned>());
      if (r["op"] == "write") {
        char address[8];
        std::snprintf(address, sizeof address, "%02X", r["address"].get<unsigned>());
        lines.push_back("write " + std::string(chip) + "/" + address + " " + bytes);
      } else {
        lines.push_back("read " + std::string(chip) + "/" + std::to_string(r["offset"].get<unsigned>()) + " ×" +
                        std::to_string((bytes.size() + 1) / 3));
      }
    }
    seen_ = records.size();
    waits_.clear();
    return lines;
  }

  // The reply bytes of every read since the last transcript.
  DdcLines replies() const {
    DdcLines out;
    const auto records = logged();
    for (size_t i = seen_; i < records.size(); ++i) {
      if (records[i]["op"] == "read") out.push_back(records[i]["bytes"]);
    }
    return out;
  }

  json::Json powerMode(const std::string& uuid) const {
    return platform::sim::panelOf(home_, uuid)["ddc"]["vcp"]["0xD6"][0];
  }
  json::Json assertionsHeld() const {
    return platform::sim::readStateFile(home_.path("power.json")).value()["assertions"];
  }
  int totalWait() const {
    int total = 0;
    for (const auto& [place, ms] : waits_) total += static_cast<int>(ms);
    return total;
  }

  void sim(const DdcLines& words) { ASSERT_EQ(command(words).exit, 0) << words[0] << " " << words[1]; }

  platform::sim::SimHome home_{home()};
  platform::sim::SimAvServices services_{home_};
  platform::sim::SimPowerAssertions assertions_{home_};
  platform::sim::SimConsole simConsole_{home_};
  std::vector<std::pair<size_t, int64_t>> waits_;
  size_t seen_ = 0;
  bool ownerLive_ = true;
};

const DdcLines kStandardRead = {"write 37/51 82 01 D6 6A", "wait 10", "write 37/51 82 01 D6 6A", "wait 50",
                               "read 37/0 ×11"};

TEST_F(NativePanelTransport, InspectReadsThePowerModeWithTwoRequestsAndOneReply) {
  auto panels = transport(request());
  const auto info = panels->inspect(kPanelA);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, (PhysicalPanelInfo{true, true, 1, 5}));
  EXPECT_EQ(transcript(), kStandardRead);
  EXPECT_EQ(panels->endpoints().count(kPanelA), 1u);
  EXPECT_EQ(panels->endpoints().count(kPanelB), 1u);

  // `power` reads the same way, on the endpoints it has.
  const auto power = panels->power(kPanelB);
  ASSERT_TRUE(power) << power.error();
  EXPECT_EQ(*power, 1);
  EXPECT_EQ(transcript(), kStandardRead);
}

TEST_F(NativePanelTransport, AReadFallsBackToTheOlderChecksumAndGivesUpAfterFourAttempts) {
  auto panels = transport(request());
  sim({"monitor", "responder", kPanelA, "legacyOnly"});
  const auto legacy = panels->inspect(kPanelA);
  ASSERT_TRUE(legacy) << legacy.error();
  const auto read = transcript();
  ASSERT_EQ(read.size(), 15u);
  EXPECT_EQ(read[3], "wait 50");
  EXPECT_EQ(read[8], "wait 160");
  EXPECT_EQ(DdcLines(read.begin() + 10, read.end()),
            (DdcLines{"write 37/51 82 01 D6 3B", "wait 10", "write 37/51 82 01 D6 3B", "wait 50", "read 37/0 ×11"}));

  sim({"monitor", "responder", kPanelA, "silent"});
  EXPECT_EQ(panels->inspect(kPanelA).error(), panelFailure(PhysicalPanelFailure::readback(kPanelA)));
  EXPECT_EQ(totalWait(), 460);
  const auto silent = transcript();
  EXPECT_EQ(std::count(silent.begin(), silent.end(), "read 37/0 ×11"), 4);
  EXPECT_EQ(silent[10], "write 37/51 82 01 D6 3B");
}

TEST_F(NativePanelTransport, AReplyIsTakenOnlyWhenEveryCheckPasses) {
  auto panels = transport(request());
  sim({"monitor", "reply", kPanelA, "byte1Zero"});
  ASSERT_TRUE(panels->inspect(kPanelA));
  EXPECT_EQ(replies(), DdcLines{"6E 00 02 00 D6 00 00 05 00 01 66"});
  transcript();

  const DdcLines refused = {"maxZero", "currentAboveMax", "resultCode1", "badChecksum", "otherCode", "badLength"};
  for (const auto& kind : refused) {
    sim({"monitor", "reply", kPanelA, kind});
    EXPECT_EQ(panels->power(kPanelA).error(), panelFailure(PhysicalPanelFailure::readback(kPanelA))) << kind;
  }
  sim({"monitor", "reply", kPanelA, "normal"});
  sim({"monitor", "set", kPanelA, "0xD6", "0"});
  EXPECT_EQ(panels->power(kPanelA).error(), panelFailure(PhysicalPanelFailure::readback(kPanelA))) << "current 0";
}

TEST_F(NativePanelTransport, AForwardedSleepWritesTheModeAndWaitsBeforeItAnswers) {
  auto panels = transport(forwarded());
  ASSERT_TRUE(panels->inspect(kPanelA));
  transcript();

  const struct {
    PhysicalPanelPower mode;
    const char* frame;
  } writes[] = {{PhysicalPanelPower::standby, "84 03 D6 00 02 6C"},
                {PhysicalPanelPower::softOff, "84 03 D6 00 04 6A"},
                {PhysicalPanelPower::on, "84 03 D6 00 01 6F"}};
  for (const auto& write : writes) {
    const auto set = panels->setPower(kPanelA, write.mode);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(transcript(), (DdcLines{std::string("write 37/51 ") + write.frame, "wait 80"}));
    EXPECT_EQ(powerMode(kPanelA), rawValue(write.mode));
  }

  sim({"fault", "add", "api:avServices.writeI2C", "--status", "5", "--count", "1", "--match",
       std::string("uuid=") + kPanelA});
  EXPECT_EQ(panels->setPower(kPanelA, PhysicalPanelPower::standby).error(),
            panelFailure(PhysicalPanelFailure::readback(kPanelA)));
  EXPECT_EQ(transcript(), DdcLines{"write 37/51 84 03 D6 00 02 6C"}) << "no wait after a refused write";
  EXPECT_EQ(powerMode(kPanelA), 1);
}

TEST_F(NativePanelTransport, ASleepPassesEveryGateAndAWakeOnlyTheConsole) {
  const auto sleepOf = [&](const PhysicalPanelRequest& asked) {
    auto panels = transport(asked);
    EXPECT_TRUE(panels->inspect(kPanelA));
    transcript();
    auto set = panels->setPower(kPanelA, PhysicalPanelPower::standby);
    EXPECT_EQ(transcript(), DdcLines{}) << "nothing is written";
    return set;
  };
  const auto cancelled = panelFailure(PhysicalPanelFailure::cancelled());
  const auto sessionChanged = panelFailure(PhysicalPanelFailure::sessionChanged());

  EXPECT_EQ(sleepOf(request()).error(), cancelled) << "neither qualification, read-only nor forwarded";
  ownerLive_ = false;
  EXPECT_EQ(sleepOf(forwarded()).error(), cancelled) << "the owner is gone";
  ownerLive_ = true;
  trusted_ = false;
  EXPECT_EQ(sleepOf(forwarded()).error(), sessionChanged) << "an untrusted parent";
  trusted_ = true;
  guard_.reset();
  issue();
  EXPECT_EQ(sleepOf(forwarded()).error(), cancelled) << "a permit without a profile guard";
  guardDesk();
  issue();
  sim({"display", "remove", kWork});
  EXPECT_EQ(sleepOf(forwarded()).error(), panelFailure(PhysicalPanelFailure::workDisplayChanged()));
  addMonitor(kWork, 3333, {"--ddc", "none"});

  sim({"console", "lock"});
  EXPECT_EQ(sleepOf(forwarded()).error(), sessionChanged) << "a locked console";
  // A wake behind the locked screen of the same session needs nothing else.
  ownerLive_ = false;
  trusted_ = false;
  std::filesystem::remove(directory_ / std::string(RemotePhysicalPanelProvider::localProfileFileName));
  auto panels = transport(request());
  ASSERT_TRUE(panels->inspect(kPanelA));
  transcript();
  ASSERT_TRUE(panels->setPower(kPanelA, PhysicalPanelPower::on));
  EXPECT_EQ(transcript(), (DdcLines{"write 37/51 84 03 D6 00 01 6F", "wait 80"}));

  sim({"console", "switch-session"});
  EXPECT_EQ(panels->setPower(kPanelA, PhysicalPanelPower::on).error(), sessionChanged);
  EXPECT_EQ(transcript(), DdcLines{});
}

TEST_F(NativePanelTransport, OnlyAPanelPairedWithExactlyOneServiceIsReached) {
  auto panels = transport(request());
  EXPECT_EQ(panels->power(kPanelA).error(), panelFailure(PhysicalPanelFailure::unsupported(kPanelA)))
      << "no inspect yet";

  const std::string twin = "E5555555-5555-4555-8555-555555555555";
  addMonitor(twin, 1111);
  EXPECT_EQ(panels->inspect(kPanelA).error(), panelFailure(PhysicalPanelFailure::unsupported(kPanelA)));
  EXPECT_EQ(panels->inspect(twin).error(), panelFailure(PhysicalPanelFailure::unsupported(twin)));
  EXPECT_TRUE(panels->inspect(kPanelB)) << "a monitor of its own is still reached";
  sim({"display", "remove", twin});

  // Changes after the inspect are seen by the next call.
  ASSERT_TRUE(panels->inspect(kPanelA));
  sim({"monitor", "edid-override", kPanelA, kPanelB});
  EXPECT_EQ(panels->power(kPanelA).error(), panelFailure(PhysicalPanelFailure::unsupported(kPanelA))) << "swapped EDID";
  sim({"monitor", "edid-override", kPanelA, "none"});
  ASSERT_TRUE(panels->inspect(kPanelA));
  sim({"display", "set", kPanelB, "mirror", kPanelA});
  EXPECT_EQ(panels->power(kPanelA).error(), panelFailure(PhysicalPanelFailure::unsupported(kPanelA))) << "mirrored";
  sim({"display", "set", kPanelB, "mirror", "off"});

  sim({"mac", "set", "framework", "ioAV", "missingSymbol:IOAVServiceReadI2C"});
  auto withoutRead = transport(request());
  EXPECT_EQ(withoutRead->inspect(kPanelA).error(), panelFailure(PhysicalPanelFailure::unsupported(kPanelA)));
  sim({"mac", "set", "framework", "ioAV", "false"});
  auto withoutLibrary = transport(request());
  EXPECT_EQ(withoutLibrary->inspect(kPanelA).error(), panelFailure(PhysicalPanelFailure::unsupported("IOAV")));
}

TEST_F(NativePanelTransport, TheIdleSleepAssertionIsHeldOnceAndAlwaysLetGo) {
  auto panels = transport(request());
  ASSERT_TRUE(panels->preventIdleSystemSleep());
  const auto held = assertionsHeld();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["type"], "PreventUserIdleSystemSleep");
  EXPECT_EQ(held[0]["level"], 255);
  EXPECT_EQ(held[0]["name"], "Bounded physical panel lease");
  EXPECT_EQ(panels->preventIdleSystemSleep().error(), panelFailure(PhysicalPanelFailure::unsupported("idleSystemAssertion")));
  EXPECT_EQ(assertionsHeld().size(), 1u);

  panels->releaseIdleSystemSleep();
  EXPECT_TRUE(assertionsHeld().empty());
  ASSERT_TRUE(panels->preventIdleSystemSleep());
  panels.reset();
  EXPECT_TRUE(assertionsHeld().empty()) << "released with the transport";
}

// A display system of one display, shaped by each case.
class SingleWorkDisplay final : public platform::Displays {
 public:
  platform::DisplayFacts facts_{};
  std::optional<platform::DisplayMode> mode_;
  bool listed_ = true;

  platform::DisplayListing online() const override {
    return listed_ ? platform::DisplayListing{0, {facts_.number, 3}} : platform::DisplayListing{0, {3}};
  }
  platform::DisplayListing active() const override { return online(); }
  std::optional<platform::DisplayFacts> facts(uint32_t number) const override {
    if (number == 3) return platform::DisplayFacts{.number = 3, .uuid = "OTHER", .online = true, .active = true};
    return number == facts_.number ? std::optional(facts_) : std::nullopt;
  }
  std::vector<platform::DisplayMode> modes(uint32_t, bool) const override { return {}; }
  std::optional<platform::DisplayMode> currentMode(uint32_t number) const override {
    return number == facts_.number ? mode_ : std::nullopt;
  }
  std::vector<platform::RegistryService> registry(uint32_t) const override { return {}; }
  std::vector<platform::ScreenEntry> screens() const override { return {}; }
};

TEST(PhysicalPanelWorkState, TheFingerprintSpellsFrameRotationAndModeAndAChangedDisplayIsRefused) {
  SingleWorkDisplay display;
  display.facts_.number = 7;
  display.facts_.uuid = "W";
  display.facts_.online = display.facts_.active = true;
  display.facts_.bounds = {3840, 0, 1920, 1080};
  display.mode_ = platform::DisplayMode{.id = 12, .width = 1920, .height = 1080, .pixelWidth = 1920,
                                        .pixelHeight = 1080, .hz = 60, .ioFlags = 3};
  RemotePhysicalPanelProvider::Environment environment;
  environment.displays = &display;
  platform::sim::SimAvServices noServices(std::nullopt);
  platform::sim::SimPowerAssertions noAssertions(std::nullopt);
  PhysicalPanelNativeTransport transport(PhysicalPanelRequest{}, [] { return false; }, environment,
                                         {&noServices, &noAssertions, {}});

  const auto state = transport.workState("W");
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->uuid, "W");
  EXPECT_EQ(state->fingerprint, "7:3840.0:0.0:1920.0:1080.0:0.0:12:1920:1080:1920:1080:60.0:3");
  display.mode_->hz = 59.94;
  const auto fractional = transport.workState("W");
  ASSERT_TRUE(fractional) << fractional.error();
  EXPECT_TRUE(fractional->fingerprint.ends_with(":59.94:3")) << fractional->fingerprint;

  const PhysicalPanelError changed(PhysicalPanelFailure::workDisplayChanged());
  const struct {
    const char* name;
    std::function<void(SingleWorkDisplay&)> change;
  } rows[] = {
      {"asleep", [](auto& d) { d.facts_.asleep = true; }},
      {"mirrored", [](auto& d) { d.facts_.inMirrorSet = true; }},
      {"inactive", [](auto& d) { d.facts_.active = false; }},
      {"without a current mode", [](auto& d) { d.mode_.reset(); }},
      {"not listed", [](auto& d) { d.listed_ = false; }},
  };
  for (const auto& row : rows) {
    SingleWorkDisplay changedDisplay = display;
    row.change(changedDisplay);
    environment.displays = &changedDisplay;
    PhysicalPanelNativeTransport other(PhysicalPanelRequest{}, [] { return false; }, environment,
                                       {&noServices, &noAssertions, {}});
    EXPECT_EQ(other.workState("W").error(), changed) << row.name;
  }
}

}  // namespace
}  // namespace tw
