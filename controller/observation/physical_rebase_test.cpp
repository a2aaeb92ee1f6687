#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/date.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "desk/physical_configuration_memory.hpp"
#include "geometry/external_layout.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/files/run_folder.hpp"

namespace tw::testing {
namespace {

Screen rebaseDisplayAt(const std::string& uuid, double x, double y, bool primary = false) {
  Screen screen;
  screen.device = "mac-a";
  screen.uuid = uuid;
  screen.physicalID = "phys-" + uuid;
  screen.name = uuid;
  screen.frame = Frame{x, y, 1920, 1080};
  screen.localFrame = screen.frame;
  screen.primary = primary;
  screen.helperAvailable = true;
  return screen;
}

class PhysicalRebase : public ModelTest {
 protected:
  const Screen a = rebaseDisplayAt("A", 0, 0, true);
  const Screen b = rebaseDisplayAt("B", 1920, 0);

  // A profile that remembers A and B side by side (B lower on the desk) and
  // whose native projection still knows only A.
  Profile routingPendingProfile() const {
    Profile profile;
    profile.name = "내 책상";
    profile.positions = {{"phys-A", Frame{0, 0, 1920, 1080}}, {"phys-B", Frame{1920, 200, 1920, 1080}}};
    profile.updatedAt = Date{100};
    NativeProjection projection;
    projection.anchorPhysicalID = "phys-A";
    projection.screens = {{"phys-A", a}};
    profile.nativeProjection = projection;
    return profile;
  }

  void writeProfile(QuorvaneModel& model, const Profile& profile) const {
    const auto file = model.profileFile(model.profileName);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << json::encode(profile, DateForm::referenceSeconds);
  }

  std::string profileBytes(QuorvaneModel& model) const {
    auto bytes = platform::readFileContents(model.profileFile(model.profileName).string());
    return bytes ? *bytes : std::string();
  }

  // A model whose desk needs a rebase: connected, routing pending, clean.
  QuorvaneModel& armed(std::optional<std::filesystem::path> storage = std::nullopt) {
    model_ = std::make_unique<QuorvaneModel>(std::nullopt, storage.value_or(storage_), std::nullopt, false,
                                             environment());
    auto& model = *model_;
    writeProfile(model, routingPendingProfile());
    model.observedConnected = true;
    model.routingPending = true;
    model.updatePhysicalRebaseState({a, b}, routingPendingProfile());
    EXPECT_TRUE(model.physicalRebasePending);
    return model;
  }
};

TEST_F(PhysicalRebase, TwoSecondsOfTheSameScreensAndFileRewriteTheProjectionAndAnnounceIt) {
  const auto bus = platform::notificationBusFolder();
  ASSERT_TRUE(bus);
  platform::DistributedCenter listener(*bus, clock_);
  int heard = 0;
  ASSERT_TRUE(listener.observe("com.vesk.Quorvane.deskCommitted", [&](const auto&) { ++heard; }));

  auto& model = armed(dataDirectory());
  const auto before = profileBytes(model);
  ASSERT_TRUE(model.rebasePhysicalConfiguration({a, b}, Date{1000}));
  EXPECT_EQ(model.physicalRebaseSince, std::optional<Date>(Date{1000}));
  EXPECT_EQ(model.physicalRebaseProfileData, std::optional<std::string>(before));

  // The screens move at +1 s: the window starts over there.
  const Screen bLower = rebaseDisplayAt("B", 1920, 100);
  ASSERT_TRUE(model.rebasePhysicalConfiguration({a, bLower}, Date{1001}));
  EXPECT_EQ(model.physicalRebaseSince, std::optional<Date>(Date{1001}));
  ASSERT_TRUE(model.rebasePhysicalConfiguration({a, bLower}, Date{1002.9}));
  EXPECT_EQ(profileBytes(model), before);
  EXPECT_TRUE(model.physicalRebasePending);

  ASSERT_TRUE(model.rebasePhysicalConfiguration({a, bLower}, Date{1003}));
  const auto rebased = json::decode<Profile>(profileBytes(model), DateForm::referenceSeconds);
  ASSERT_TRUE(rebased);
  ASSERT_TRUE(rebased->nativeProjection);
  EXPECT_EQ(rebased->nativeProjection->screens.size(), 2u);
  EXPECT_EQ(rebased->nativeProjection->screens.at("phys-B").frame, bLower.frame);
  EXPECT_EQ(rebased->updatedAt, Date{1003});
  EXPECT_EQ(rebased->positions, routingPendingProfile().positions);
  EXPECT_EQ(model.physicalRebaseReference, rebased->nativeProjection);
  EXPECT_FALSE(model.physicalRebasePending);
  EXPECT_FALSE(model.physicalRebaseSignature || model.physicalRebaseSince || model.physicalRebaseProfileData);
  EXPECT_EQ(model.latestObservedScreens.get(), (std::vector<Screen>{a, bLower}));
  const auto topology = ExternalLayout::topology({a, bLower});
  EXPECT_EQ(model.observationMonitor.topology, LayoutObservationMonitor::Keys(topology.begin(), topology.end()));
  EXPECT_EQ(model.observationMonitor.accepted, ExternalLayout::fingerprint({a, bLower}));
  ASSERT_TRUE(spinUntil([&] { return heard == 1; }));

  // The new projection is not pending any more once the profile reads back.
  model.updatePhysicalRebaseState({a, bLower}, rebased.value());
  EXPECT_FALSE(model.physicalRebasePending);
}

TEST_F(PhysicalRebase, AProfileSavedByAnotherWriterIsKeptAndTheWindowStartsOver) {
  auto& model = armed();
  ASSERT_TRUE(model.rebasePhysicalConfiguration({a, b}, Date{1000}));
  Profile theirs = routingPendingProfile();
  theirs.aliases = {{"phys-A", "Left"}};
  writeProfile(model, theirs);
  const auto written = profileBytes(model);

  ASSERT_TRUE(model.rebasePhysicalConfiguration({a, b}, Date{1002}));
  EXPECT_EQ(profileBytes(model), written);
  EXPECT_EQ(model.physicalRebaseSince, std::optional<Date>(Date{1002}));
  EXPECT_TRUE(model.physicalRebasePending);
}

TEST_F(PhysicalRebase, AFailedPreconditionOrAProjectionNoLongerPendingDropsTheWindow) {
  const std::vector<std::pair<std::string, std::function<void(QuorvaneModel&)>>> cases = {
      {"dirty", [](QuorvaneModel& m) { m.dirty = true; }},
      {"coordinator", [](QuorvaneModel& m) { m.coordinatorAddress = "hub@coordinator.sim"; }},
      {"routing", [](QuorvaneModel& m) { m.routingPending = false; }},
      {"connected", [](QuorvaneModel& m) { m.observedConnected = false; }},
      {"applied projection",
       [this](QuorvaneModel& m) {
         Profile applied = routingPendingProfile();
         applied.nativeProjection->state = "applied";
         writeProfile(m, applied);
       }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    auto& model = armed();
    ASSERT_TRUE(model.rebasePhysicalConfiguration({a, b}, Date{1000}));
    ASSERT_TRUE(model.physicalRebaseSince);
    change(model);
    const auto bytes = profileBytes(model);
    ASSERT_TRUE(model.rebasePhysicalConfiguration({a, b}, Date{1003}));
    EXPECT_FALSE(model.physicalRebaseSignature || model.physicalRebaseSince || model.physicalRebaseProfileData);
    EXPECT_TRUE(model.physicalRebasePending);
    EXPECT_EQ(profileBytes(model), bytes);
  }
}

TEST_F(PhysicalRebase, AnUnreadableOrUndecodableProfileFailsAndChangesNothing) {
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "garbage");
    auto& model = armed();
    ASSERT_TRUE(model.rebasePhysicalConfiguration({a, b}, Date{1000}));
    const auto file = model.profileFile(model.profileName);
    if (missing) {
      std::filesystem::remove(file);
    } else {
      std::ofstream(file, std::ios::trunc) << "{not json";
    }
    EXPECT_FALSE(model.rebasePhysicalConfiguration({a, b}, Date{1003}));
    EXPECT_EQ(model.physicalRebaseSince, std::optional<Date>(Date{1000}));
    EXPECT_TRUE(model.physicalRebasePending);
  }
}

TEST_F(PhysicalRebase, OnlyAChangedCommittedProjectionResetsThePendingState) {
  auto& model = armed();
  ASSERT_TRUE(model.rebasePhysicalConfiguration({a, b}, Date{1000}));
  // The same projection with screens that now fit it leaves the state alone.
  model.updatePhysicalRebaseState({a}, routingPendingProfile());
  EXPECT_TRUE(model.physicalRebasePending);
  EXPECT_TRUE(model.physicalRebaseSince);

  model.updatePhysicalRebaseState({a}, std::nullopt);
  EXPECT_FALSE(model.physicalRebasePending);
  EXPECT_FALSE(model.physicalRebaseSince);
  EXPECT_FALSE(model.physicalRebaseReference);
}

TEST_F(PhysicalRebase, APendingRebaseShowsTheScreensAtTheirRememberedOrigins) {
  auto& model = armed();
  const Screen unknown = rebaseDisplayAt("C", 5000, 0);
  const auto shown = model.physicalObservation({a, b, unknown}, routingPendingProfile());
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].frame, (Frame{1920, 200, 1920, 1080}));
  EXPECT_EQ(shown[1].localFrame, b.localFrame);
  EXPECT_EQ(shown[2].frame, unknown.frame);

  model.physicalRebasePending = false;
  EXPECT_EQ(model.physicalObservation({a, b, unknown}, routingPendingProfile()),
            PhysicalConfiguration::canvasObserved({a, b, unknown}, routingPendingProfile()));
}

TEST_F(PhysicalRebase, TheRestoreStateFollowsTheFirstSituationThatApplies) {
  // A profile whose projection knows A and B where they are now.
  Profile captured = routingPendingProfile();
  captured.nativeProjection->screens = {{"phys-A", a}, {"phys-B", b}};
  const Screen bNear = rebaseDisplayAt("B", 1921.5, 0);
  const Screen bFar = rebaseDisplayAt("B", 1922.5, 0);
  struct Case {
    std::string name;
    bool reliable;
    bool rebasePending;
    std::optional<Profile> profile;
    std::vector<Screen> screens;
    bool pending;
    std::optional<std::string> notice;
  };
  const std::vector<Case> cases = {
      {"unreliable with profile", false, false, captured, {a, b}, true, "Mac 연결을 다시 확인하고 있습니다."},
      {"unreliable without", false, false, std::nullopt, {a, b}, false, "Mac 연결을 다시 확인하고 있습니다."},
      {"rebase pending", true, true, captured, {a, b}, true, "화면 연결이 안정되기를 기다리고 있습니다."},
      {"no profile", true, false, std::nullopt, {a, b}, false, std::nullopt},
      {"no target", true, false, routingPendingProfile(), {a, b}, true, std::nullopt},
      {"within 2 points", true, false, captured, {a, bNear}, false, std::nullopt},
      {"farther", true, false, captured, {a, bFar}, true, "현재 배치를 확인하고 있습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& model = make();
    model.observedReliable = c.reliable;
    model.observedConnected = true;
    model.physicalRebasePending = c.rebasePending;
    model.pendingNotice = "old";
    model.autoRestorePending = !c.pending;
    model.updateRestoreState(c.screens, c.profile);
    EXPECT_EQ(model.autoRestorePending.get(), c.pending);
    if (c.name == "no target") {
      // The target's own refusal is shown.
      const auto target = PhysicalConfiguration::restorationTarget(c.screens, *c.profile, {}, {});
      ASSERT_FALSE(target);
      EXPECT_EQ(model.pendingNotice.get(), std::optional<std::string>(target.error().message()));
    } else {
      EXPECT_EQ(model.pendingNotice.get(), c.notice);
    }
  }
}

TEST_F(PhysicalRebase, ASteadyRestoreStateIsNotWrittenAgain) {
  Profile captured = routingPendingProfile();
  captured.nativeProjection->screens = {{"phys-A", a}, {"phys-B", b}};
  auto& model = make();
  model.observedConnected = true;
  model.updateRestoreState({a, b}, captured);
  int writes = 0;
  QObject::connect(&model, &QuorvaneModel::willChange, [&] { ++writes; });
  model.updateRestoreState({a, b}, captured);
  EXPECT_EQ(writes, 0);
  model.updateRestoreState({a, b}, std::nullopt);
  EXPECT_EQ(writes, 2);
}

TEST_F(PhysicalRebase, AConnectionReturnIsNotQualifiedWithoutItsConditions) {
  auto& model = make();
  MacObservation observation;
  // No episode yet.
  EXPECT_FALSE(model.qualifiedConnectionReturn(observation));
  model.observationMonitor.topology = LayoutObservationMonitor::Keys{"phys-A|mac-a/A"};
  model.observationMonitor.original = LayoutObservationMonitor::Keys{"phys-A|mac-a/A", "phys-B|mac-a/B"};
  model.coordinatorAddress = "hub@coordinator.sim";
  EXPECT_FALSE(model.qualifiedConnectionReturn(observation));
  model.coordinatorAddress.reset();
  model.observationComplete = false;
  EXPECT_FALSE(model.qualifiedConnectionReturn(observation));
  model.observationComplete = true;
  writeProfile(model, routingPendingProfile());  // carries a native projection
  EXPECT_FALSE(model.qualifiedConnectionReturn(observation));
}

}  // namespace
}  // namespace tw::testing
