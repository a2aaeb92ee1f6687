#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_runtime.hpp"
#include "observation/testing_snapshots.hpp"

namespace tw::testing {
namespace {

// A Mac with an older helper: no runtime topology, so its report is trusted
// as it stands and it is placed only through links.
Snapshot olderHelperMac(const std::string& device, std::vector<Screen> screens) {
  return makeSnapshot(device, std::move(screens));
}

// A Mac that claims a runtime topology but reports no links: the merge
// cannot be trusted.
Snapshot untrustedMac(const std::string& device, std::vector<Screen> screens) {
  Snapshot mac = makeSnapshot(device, std::move(screens));
  mac.runtimeTopologyAvailable = true;
  return mac;
}

MacObservation observationOf(const Snapshot& local, std::vector<Snapshot> all,
                             std::map<std::string, std::string> addresses) {
  return MacObservation{local, std::move(all), std::move(addresses)};
}

const Screen* screenWithKey(const std::vector<Screen>& list, const std::string& key) {
  for (const auto& screen : list) {
    if (screen.id() == key) return &screen;
  }
  return nullptr;
}

class ObservationAccept : public ModelTest {
 protected:
  QuorvaneModel& model(bool settingsClient = false, std::optional<std::string> coordinator = std::nullopt) {
    auto environment = this->environment();
    environment.recorder = &recorder_;
    return make(settingsClient, std::move(coordinator), std::move(environment));
  }

  void commitProfile(QuorvaneModel& m, const std::map<std::string, Frame>& positions) {
    Profile profile;
    profile.name = m.profileName;
    profile.positions = positions;
    const auto file = m.profileFile(m.profileName);
    std::filesystem::create_directories(file.parent_path());
    write(std::filesystem::relative(file, storage_).string(), json::encode(profile, DateForm::referenceSeconds));
  }

  int eventsOf(const std::string& stage) const {
    int count = 0;
    const auto exported = recorder_.snapshot();
    for (const auto& event : exported["events"]) count += event["stage"] == stage ? 1 : 0;
    return count;
  }

  DebugFlightRecorder recorder_{true, DebugFlightRecorder::maximumCapacity, [] { return 0.0; }};
  const Screen a1_ = makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080});
};

TEST_F(ObservationAccept, TheLaterSnapshotOfADeviceIsKept) {
  auto& m = model();
  auto first = olderHelperMac("mac-a", {a1_});
  auto second = first;
  second.macName = "later";
  m.accept(observationOf(first, {first, second}, {{"mac-a", ""}}), true, Date{});
  ASSERT_EQ(m.snapshots.size(), 1u);
  EXPECT_EQ(m.snapshots.at("mac-a").macName, "later");
  EXPECT_TRUE(m.observedReliable);
  EXPECT_EQ(m.screens->size(), 1u);
  EXPECT_EQ(m.baseline, m.screens.get());
}

TEST_F(ObservationAccept, AFollowerWithoutItsOwnArrangementCentresOnTheCoordinator) {
  const Screen hub = placedAt(makePrimaryScreen("hub", "H1", Frame{0, 0, 1000, 800}), Frame{1920, 100, 1000, 800});
  const std::vector<Screen> view{a1_, hub};
  const auto local = consistentRuntimeMac("mac-a", view);
  const auto observation =
      observationOf(local, {local, consistentRuntimeMac("hub", view)}, {{"mac-a", ""}, {"hub", "hub.sim"}});

  struct Case {
    const char* name;
    bool committed;
    std::optional<std::string> revision;
    bool shifted;
  };
  for (const auto& c : std::vector<Case>{{"no profile", false, std::nullopt, true},
                                         {"desk still empty", true, "empty", true},
                                         {"own profile", true, "r7", false}}) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(storage_);
    std::filesystem::create_directories(storage_);
    auto& m = model(false, "hub.sim");
    if (c.committed) commitProfile(m, {{a1_.physicalID, a1_.frame}, {hub.physicalID, hub.frame}});
    m.sharedRevision = c.revision;
    m.accept(observation, true, Date{});
    ASSERT_TRUE(m.observedReliable);
    const auto* shownHub = screenWithKey(m.screens, hub.id());
    const auto* shownA = screenWithKey(m.screens, a1_.id());
    ASSERT_TRUE(shownHub && shownA);
    EXPECT_EQ(shownHub->frame, (c.shifted ? Frame{0, 0, 1000, 800} : hub.frame));
    EXPECT_EQ(shownA->frame, (c.shifted ? Frame{-1920, -100, 1920, 1080} : a1_.frame));
    EXPECT_EQ(shownHub->localFrame, (Frame{0, 0, 1000, 800}));
  }
}

TEST_F(ObservationAccept, UnpositionedMacsArePlacedBesideTheOthersInDeviceOrder) {
  const Screen a2 = makeScreen("mac-a", "A2", Frame{1920, -200, 1000, 800});
  const Screen b1 = makePrimaryScreen("mac-b", "B1", Frame{0, 0, 1440, 900});
  const Screen c1 = makePrimaryScreen("mac-c", "C1", Frame{0, 0, 800, 600});
  const auto local = olderHelperMac("mac-a", {a1_, a2});
  const auto observation =
      observationOf(local, {local, olderHelperMac("mac-c", {c1}), olderHelperMac("mac-b", {b1})},
                    {{"mac-a", ""}, {"mac-b", "b.sim"}, {"mac-c", "c.sim"}});

  auto& m = model();
  m.accept(observation, true, Date{});
  ASSERT_TRUE(m.observedReliable);
  EXPECT_EQ(screenWithKey(m.screens, b1.id())->frame, (Frame{3080, -200, 1440, 900}));
  EXPECT_EQ(screenWithKey(m.screens, c1.id())->frame, (Frame{4680, -200, 800, 600}));

  // A Mac that the baseline holds goes back to its baseline place.
  auto& again = model();
  Screen placed = b1;
  placed.frame = Frame{-1440, 1080, 1440, 900};
  again.baseline = {placed};
  again.accept(observation, true, Date{});
  EXPECT_EQ(screenWithKey(again.screens, b1.id())->frame, placed.frame);
}

TEST_F(ObservationAccept, ADragKeepsTheCanvasButNotTheCatalogs) {
  auto& m = model();
  const Screen held = makeScreen("mac-a", "OLD", Frame{5, 5, 100, 100});
  m.screens = std::vector<Screen>{held};
  m.baseline = {held};
  m.selection = held.id();
  m.dragStart = {{held.id(), held.frame}};
  const auto local = olderHelperMac("mac-a", {a1_});
  const auto native = m.accept(observationOf(local, {local}, {{"mac-a", ""}}), true, Date{});
  ASSERT_EQ(native.size(), 1u);
  EXPECT_EQ(native[0].id(), a1_.id());
  EXPECT_EQ(m.screens.get(), std::vector<Screen>{held});
  EXPECT_EQ(m.baseline, std::vector<Screen>{held});
  EXPECT_EQ(m.selection.get(), held.id());
  EXPECT_TRUE(m.knownScreens.contains(a1_.physicalID));
  EXPECT_EQ(m.latestObservedScreens.get(), native);
}

TEST_F(ObservationAccept, AnUnreliableObservationKeepsTheLastReliableScreens) {
  auto& m = model();
  const auto reliable = olderHelperMac("mac-a", {a1_});
  m.accept(observationOf(reliable, {reliable}, {{"mac-a", ""}}), false, Date{});
  const auto lastReliable = m.observedScreens;
  ASSERT_EQ(lastReliable.size(), 1u);

  Screen moved = a1_;
  moved.localFrame = Frame{0, 0, 1440, 900};
  const auto local = untrustedMac("mac-a", {moved});
  const auto observation = observationOf(local, {local}, {{"mac-a", ""}});
  const auto before = eventsOf("observation");
  EXPECT_EQ(m.accept(observation, true, Date{}), lastReliable);
  EXPECT_FALSE(m.observedReliable);
  EXPECT_EQ(m.latestObservedScreens.get(), lastReliable);
  // The empty canvas falls back to this Mac's own displays.
  ASSERT_EQ(m.screens->size(), 1u);
  EXPECT_EQ(m.screens.get()[0].frame, moved.localFrame);
  EXPECT_TRUE(m.showsLocalInventory);

  m.accept(observation, true, Date{});
  m.accept(observation, true, Date{});
  EXPECT_EQ(eventsOf("observation"), before + 1);
}

TEST_F(ObservationAccept, AnUnfitLocalScreenLeavesTheCanvasAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Screen&)> spoil;
  };
  for (const auto& c : std::vector<Case>{{"no helper", [](Screen& s) { s.helperAvailable = false; }},
                                         {"no uuid", [](Screen& s) { s.uuid.clear(); }},
                                         {"no width", [](Screen& s) { s.localFrame.width = 0; }}}) {
    SCOPED_TRACE(c.name);
    auto& m = model();
    Screen spoiled = a1_;
    c.spoil(spoiled);
    const auto local = untrustedMac("mac-a", {spoiled});
    m.accept(observationOf(local, {local}, {{"mac-a", ""}}), true, Date{});
    EXPECT_TRUE(m.screens->empty());
    EXPECT_FALSE(m.showsLocalInventory);
  }
}

TEST_F(ObservationAccept, CatalogFilesAndUnchangedObservations) {
  auto& client = model(true);
  const auto local = olderHelperMac("mac-a", {a1_});
  const auto observation = observationOf(local, {local}, {{"mac-a", ""}});
  client.accept(observation, true, Date{});
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(storage_) / "display-metadata.json"));

  auto& m = model();
  m.accept(observation, true, Date{});
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(storage_) / "display-metadata.json"));
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(storage_) / "known-screens.json"));
  std::filesystem::remove(std::filesystem::path(storage_) / "known-screens.json");

  int published = 0;
  for (auto signal : {&QuorvaneModel::screensChanged, &QuorvaneModel::aliasesChanged,
                      &QuorvaneModel::routingPendingChanged, &QuorvaneModel::latestObservedScreensChanged}) {
    QObject::connect(&m, signal, [&published] { ++published; });
  }
  m.accept(observation, true, Date{});
  EXPECT_EQ(published, 0);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(storage_) / "known-screens.json"));
}

TEST_F(ObservationAccept, TheSelectionFollowsItsDisplay) {
  auto& m = model();
  const Screen other = makeScreen("mac-a", "A2", Frame{1920, 0, 1000, 800});
  auto local = olderHelperMac("mac-a", {a1_, other});
  m.accept(observationOf(local, {local}, {{"mac-a", ""}}), true, Date{});
  m.selection = other.id();

  Screen renamed = other;
  renamed.uuid = "A2-after-sleep";
  local = olderHelperMac("mac-a", {a1_, renamed});
  m.accept(observationOf(local, {local}, {{"mac-a", ""}}), true, Date{});
  EXPECT_EQ(m.selection.get(), renamed.id());

  local = olderHelperMac("mac-a", {a1_});
  m.accept(observationOf(local, {local}, {{"mac-a", ""}}), true, Date{});
  EXPECT_EQ(m.selection.get(), a1_.id());
}

}  // namespace
}  // namespace tw::testing
