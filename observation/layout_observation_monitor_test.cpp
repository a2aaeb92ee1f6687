#include "observation/layout_observation_monitor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "desk/display_identity_catalog.hpp"
#include "geometry/external_layout.hpp"
#include "model/testing_screens.hpp"

namespace tw {
namespace {

using Monitor = LayoutObservationMonitor;
using Decision = Monitor::Decision;
using Keys = Monitor::Keys;

const std::string A = "edid:A|M/1";
const std::string B = "edid:B|M/2";
const std::string C = "edid:C|M/3";
const Keys T0 = {A, B};
const Keys T1 = {A};

const char* name(Decision d) {
  switch (d) {
    case Decision::wait: return "wait";
    case Decision::adopt: return "adopt";
    case Decision::restore: return "restore";
    case Decision::restoreSettings: return "restoreSettings";
    case Decision::repair: return "repair";
  }
  return "?";
}

// One complete observation and the decision it must give.
struct Step {
  double now;
  Keys topology;
  std::string fingerprint;
  Decision expected;
  bool allowReconciliation = true;
  Keys qualified = {};
};

void play(Monitor& m, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const Decision d = m.observe(s.topology, s.fingerprint, true, s.now, s.allowReconciliation, s.qualified);
    EXPECT_EQ(name(d), std::string(name(s.expected))) << "step " << i << " at " << s.now;
  }
}

TEST(LayoutObservationMonitorTest, SettledArrangementIsAdoptedOnceAfterAQuarterSecond) {
  Monitor m;
  play(m, {{10, T0, "F0", Decision::wait}, {10.2, T0, "F0", Decision::wait}, {10.25, T0, "F0", Decision::adopt},
           {11, T0, "F0", Decision::wait}});
  EXPECT_EQ(m.accepted, "F0");
  m.retryAdoption();
  play(m, {{12, T0, "F0", Decision::adopt}});

  // A new fingerprint on the same topology restarts the wait from its first sight.
  play(m, {{13, T0, "F1", Decision::wait}, {13.2, T0, "F1", Decision::wait}, {13.25, T0, "F1", Decision::adopt}});
}

TEST(LayoutObservationMonitorTest, IncompleteObservationChangesNothing) {
  Monitor m;
  play(m, {{10, T0, "F0", Decision::wait}, {11, T1, "F1", Decision::wait, /*allowReconciliation=*/false}});
  ASSERT_TRUE(m.reconciliationDeferred);
  const Monitor before = m;
  EXPECT_EQ(m.observe({C}, "F9", false, 50, true, {"edid:C"}), Decision::wait);
  EXPECT_EQ(m.episode(), before.episode());
  EXPECT_EQ(m.candidate, before.candidate);
  EXPECT_EQ(m.since, before.since);
  EXPECT_TRUE(m.reconciliationDeferred);
  EXPECT_EQ(m.qualifiedReturns, before.qualifiedReturns);
}

TEST(LayoutObservationMonitorTest, UnpluggedMonitorComingBackIsRestoredAndTheAttemptSettles) {
  Monitor m;
  play(m, {{10, T0, "F0", Decision::wait}, {10.25, T0, "F0", Decision::adopt}, {20, T1, "F1", Decision::wait}});
  EXPECT_EQ(m.original, T0);
  EXPECT_TRUE(m.reconnectPending());
  EXPECT_TRUE(m.preservesTarget());

  play(m, {{21, T1, "F1", Decision::wait},
           {30, T0, "F2", Decision::wait},
           {30.5, T0, "F2", Decision::wait},
           {31, T0, "F2", Decision::restore}});
  EXPECT_TRUE(m.attempted);
  EXPECT_EQ(m.accepted, "F2");
  EXPECT_EQ(m.returningExternals, Keys{"edid:B"});

  m.applied(T0, "F3", false);
  EXPECT_EQ(m.verified, "F3");
  EXPECT_TRUE(m.preservesTarget());
  play(m, {{32, T0, "F3", Decision::wait}, {33, T0, "F3", Decision::wait}});
  EXPECT_FALSE(m.episode());
  EXPECT_FALSE(m.preservesTarget());
  EXPECT_EQ(m.topology, T0);
  EXPECT_EQ(m.accepted, "F3");
}

TEST(LayoutObservationMonitorTest, AttemptThatDriftsAwayIsNotSettled) {
  Monitor m;
  play(m, {{10, T0, "F0", Decision::wait}, {20, T1, "F1", Decision::wait}, {30, T0, "F2", Decision::wait},
           {31, T0, "F2", Decision::restore}});
  m.applied(T0, "F3", false);
  // The arrangement moves on after the apply: the attempt's result is lost,
  // so the change stays open however long it then holds.
  play(m, {{32, T0, "F4", Decision::wait}, {40, T0, "F4", Decision::wait}});
  EXPECT_FALSE(m.verified);
  EXPECT_TRUE(m.preservesTarget());
  EXPECT_FALSE(m.reconnectPending());
}

TEST(LayoutObservationMonitorTest, MonitorTheOriginalNeverHadGetsTemporarySettingsThenOneRepair) {
  Monitor m;
  play(m, {{10, T0, "F0", Decision::wait},
           {20, {A, C}, "F1", Decision::wait},
           {21, {A, C}, "F1", Decision::restoreSettings},
           {22, {A, C}, "F1", Decision::wait},
           {22.5, {A, C}, "F1", Decision::wait},
           {23, {A, C}, "F1", Decision::repair},
           {30, {A, C}, "F1", Decision::wait},
           {31, {A, C}, "F2", Decision::wait},
           {40, {A, C}, "F2", Decision::wait}});
  EXPECT_FALSE(m.candidate == std::nullopt);

  Monitor failed;
  play(failed, {{10, T0, "F0", Decision::wait},
                {20, {A, C}, "F1", Decision::wait},
                {21, {A, C}, "F1", Decision::restoreSettings}});
  EXPECT_FALSE(failed.candidate);
  failed.failedTemporarySettings();
  play(failed, {{22, {A, C}, "F1", Decision::wait}, {23, {A, C}, "F1", Decision::wait}});

  Monitor added;
  play(added, {{10, T0, "F0", Decision::wait}, {20, {A, B, C}, "F1", Decision::wait},
               {21, {A, B, C}, "F1", Decision::restore}});
}

TEST(LayoutObservationMonitorTest, MonitorMovedToAnotherMacReturnsThroughItsOwner) {
  const Keys before = {"edid:X|P/1", "edid:Y|P/2", "builtin:L|P/0"};
  const Keys after = {"edid:X|Q/5", "builtin:L|P/0"};
  for (const bool qualified : {true, false}) {
    SCOPED_TRACE(qualified ? "qualified" : "not qualified");
    const Keys q = qualified ? Keys{"edid:X"} : Keys{};
    Monitor m;
    play(m, {{10, before, "F0", Decision::wait}, {10.25, before, "F0", Decision::adopt},
             {20, after, "F1", Decision::wait, true, q}});
    EXPECT_EQ(m.returningExternals, Keys{"edid:X"});
    play(m, {{21, after, "F1", qualified ? Decision::restore : Decision::restoreSettings, true, q}});
  }
}

TEST(LayoutObservationMonitorTest, DeferredReconciliationTracksMembershipButOnlyWaits) {
  Monitor m;
  play(m, {{10, T0, "F0", Decision::wait},
           {20, T1, "F1", Decision::wait, false},
           {30, T0, "F2", Decision::wait, false},
           {40, T0, "F2", Decision::wait, false}});
  EXPECT_EQ(m.original, T0);
  EXPECT_TRUE(m.reconciliationDeferred);
  EXPECT_FALSE(m.needsConfirmation());
  // The first observation with every helper back clears the candidate, so the
  // second's wait is counted from 41, not from 30.
  play(m, {{41, T0, "F2", Decision::wait}, {41.5, T0, "F2", Decision::wait}, {42, T0, "F2", Decision::restore}});
}

TEST(LayoutObservationMonitorTest, MembershipChangeRecordedEarlyDefersReconciliation) {
  Monitor m;
  m.recordMembershipChange(T1, "F1", 5);  // no topology yet: nothing happens
  EXPECT_FALSE(m.topology);

  play(m, {{10, T0, "F0", Decision::wait}});
  m.recordMembershipChange(T0, "F0", 11);
  EXPECT_FALSE(m.reconciliationDeferred);
  play(m, {{19, T0, "F0", Decision::adopt}});
  m.qualifiedReturns = {"edid:B"};
  m.recordMembershipChange(T1, "F1", 20);
  EXPECT_TRUE(m.reconciliationDeferred);
  EXPECT_EQ(m.original, T0);
  EXPECT_EQ(m.topology, T1);
  EXPECT_TRUE(m.qualifiedReturns.empty());
  play(m, {{21, T1, "F1", Decision::wait}, {22, T1, "F1", Decision::wait}});
}

TEST(LayoutObservationMonitorTest, TimeThatRunsBackwardsOrIsNotANumberMeansWait) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Monitor settled;
  play(settled, {{10, T0, "F0", Decision::wait}, {9, T0, "F0", Decision::wait}, {nan, T0, "F0", Decision::wait}});

  Monitor changing;
  play(changing, {{10, T0, "F0", Decision::wait}, {20, T1, "F1", Decision::wait}, {30, T0, "F2", Decision::wait},
                  {29, T0, "F2", Decision::wait}, {nan, T0, "F2", Decision::wait}, {31, T0, "F2", Decision::restore}});
}

TEST(LayoutObservationMonitorTest, TransitionsStartAChangeOnlyWhenNoneIsInProgress) {
  Monitor m;
  m.noteNativeTopologyTransition();
  EXPECT_FALSE(m.original);
  m.expectSavedReturn(T0);
  EXPECT_EQ(m.original, T0);  // no topology: the expected one

  Monitor native(T1);
  native.candidate = "F1";
  native.noteNativeTopologyTransition();
  EXPECT_EQ(native.original, T1);
  EXPECT_FALSE(native.candidate);
  native.expectSavedReturn(T0);
  EXPECT_EQ(native.original, T1);

  Monitor subset(T1);
  subset.expectSavedReturn(T0);
  EXPECT_EQ(subset.original, T0);
  Monitor extra(Keys{A, C});
  extra.expectSavedReturn(T0);
  EXPECT_EQ(extra.original, (Keys{A, C}));
}

TEST(LayoutObservationMonitorTest, NeedsConfirmation) {
  Monitor idle;
  EXPECT_FALSE(idle.needsConfirmation());
  idle.candidate = "F";
  EXPECT_TRUE(idle.needsConfirmation());
  idle.accepted = "F";
  EXPECT_FALSE(idle.needsConfirmation());
  idle.candidate.reset();
  EXPECT_TRUE(idle.needsConfirmation());

  Monitor pending = idle;
  pending.returnReferencePending = true;
  EXPECT_TRUE(pending.needsConfirmation());
  pending.reconciliationDeferred = true;
  EXPECT_FALSE(pending.needsConfirmation());

  Monitor changing(T1);
  changing.original = T0;
  EXPECT_FALSE(changing.needsConfirmation());  // a monitor is still away
  changing.topology = {A, C};
  EXPECT_TRUE(changing.needsConfirmation());  // an unknown monitor came
  changing.temporaryRepairAttempted = true;
  EXPECT_FALSE(changing.needsConfirmation());
  changing.topology = T0;
  EXPECT_TRUE(changing.needsConfirmation());  // every monitor is back
  changing.topology.reset();
  EXPECT_FALSE(changing.needsConfirmation());

  Monitor attempted(T0);
  attempted.original = T0;
  attempted.attempted = true;
  EXPECT_FALSE(attempted.needsConfirmation());
  attempted.verified = "F";
  EXPECT_TRUE(attempted.needsConfirmation());
  attempted.topology = {A, "edid:B|N/2"};  // B is on another Mac now
  EXPECT_FALSE(attempted.needsConfirmation());
}

TEST(LayoutObservationMonitorTest, ReducedForms) {
  struct Case {
    const char* key;
    const char* physical;
    const char* owners;
  };
  const Case cases[] = {
      {"edid:X|D/U", "edid:X", "edid:X|D"},
      {"|edid:X|D/U", "edid:X", "|edid:X|D"},
      {"edid:X|/D/U", "edid:X", "edid:X|D"},
      {"edid:X", "edid:X", "edid:X"},
      {"edid:X|", "edid:X", "edid:X|"},
      {"", "", ""},
      {"||", "", "||"},
      {"edid:X|D|U/V", "edid:X", "edid:X|D|U"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Monitor::physical(std::string_view(c.key)), c.physical) << c.key;
    EXPECT_EQ(Monitor::owners(std::string_view(c.key)), c.owners) << c.key;
  }
  EXPECT_EQ(Monitor::physical(Keys{"edid:X|D/1", "edid:X|E/2"}), Keys{"edid:X"});
}

TEST(LayoutObservationMonitorTest, ReconcilingIdentitiesFoldsRecognisedTemporaryKeys) {
  DisplayIdentityCatalog catalog;
  catalog.physicalIDsByDisplay["D/U"].insert("edid:X");

  Monitor m(Keys{"unregistered:D:U|D/U", "unregistered:D:U|D/V", "unregistered:D:V|D/V", "edid:A|M/1"});
  m.reconcileIdentities(catalog);
  EXPECT_EQ(m.topology, (Keys{"edid:X|D/U", "unregistered:D:U|D/V", "unregistered:D:V|D/V", "edid:A|M/1"}));
  EXPECT_FALSE(m.original);

  Monitor changing(T0);
  changing.original = Keys{"unregistered:D:U|D/U", A};
  changing.externalAnchors = ConnectionExternalAnchors{};
  for (const char* id : {"edid:C", "edid:X", "edid:B", "edid:A"}) {
    changing.externalAnchors->entries.push_back({id, {0, 0, 100, 100}});
  }
  changing.reconcileIdentities(catalog);
  EXPECT_EQ(changing.original, (Keys{"edid:X|D/U", A}));
  std::vector<std::string> kept;
  for (const auto& e : changing.externalAnchors->entries) kept.push_back(e.physicalID);
  EXPECT_EQ(kept, (std::vector<std::string>{"edid:C", "edid:B"}));

  // When `original` does not change, the anchors are left alone.
  Monitor unchanged(T0);
  unchanged.original = T0;
  unchanged.externalAnchors = ConnectionExternalAnchors{};
  unchanged.externalAnchors->entries.push_back({"edid:A", {0, 0, 100, 100}});
  unchanged.reconcileIdentities(catalog);
  EXPECT_EQ(unchanged.externalAnchors->entries.size(), 1u);

  // An answer that is itself temporary or would break the key is refused.
  for (const char* answer : {"unregistered:Z:Z", "edid:X|Y"}) {
    DisplayIdentityCatalog odd;
    odd.physicalIDsByDisplay["D/U"].insert(answer);
    Monitor kept(Keys{"unregistered:D:U|D/U"});
    kept.reconcileIdentities(odd);
    EXPECT_EQ(kept.topology, Keys{"unregistered:D:U|D/U"}) << answer;
  }
}

TEST(LayoutObservationMonitorTest, EpisodeAndResume) {
  Monitor m(T0);
  EXPECT_FALSE(m.episode());
  play(m, {{10, T0, "F0", Decision::wait}, {20, T1, "F1", Decision::wait}, {30, T0, "F2", Decision::wait}});
  auto e = m.episode();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->original, (std::vector<std::string>{A, B}));
  EXPECT_EQ(e->current, (std::vector<std::string>{A, B}));
  EXPECT_FALSE(e->attempted);
  EXPECT_EQ(e->temporaryRepairAttempted, false);
  EXPECT_EQ(e->temporarySettingsAttempted, false);
  EXPECT_EQ(e->returningExternals, std::vector<std::string>{"edid:B"});

  Monitor unplugged(T0);
  unplugged.observe(T1, "F1", true, 20, true, {});
  EXPECT_FALSE(unplugged.episode()->returningExternals);  // empty set: absent

  // A resumed monitor keeps only the returning ids the topologies confirm.
  Monitor::Episode stored;
  stored.original = {A, B, "builtin:L|M/0"};
  stored.current = {A, "edid:B|N/2", "builtin:L|M/0"};
  stored.attempted = true;
  stored.verified = "V";
  stored.returningExternals = {"edid:B", "edid:C", "builtin:L", "edid:Z"};
  Monitor resumed;
  resumed.since = 7;
  resumed.candidate = "old";
  resumed.accepted = "old";
  resumed.qualifiedReturns = {"edid:B"};
  resumed.returnReferencePending = true;
  resumed.resume(stored);
  EXPECT_EQ(resumed.returningExternals, Keys{"edid:B"});
  EXPECT_TRUE(resumed.attempted);
  EXPECT_EQ(resumed.verified, "V");
  EXPECT_FALSE(resumed.candidate);
  EXPECT_FALSE(resumed.accepted);
  EXPECT_TRUE(resumed.qualifiedReturns.empty());
  EXPECT_FALSE(resumed.returnReferencePending);
  EXPECT_FALSE(resumed.temporaryRepairAttempted);
  EXPECT_EQ(resumed.since, 7);
  EXPECT_EQ(resumed.episode()->returningExternals, std::vector<std::string>{"edid:B"});

  Monitor::Episode empty = stored;
  empty.returningExternals = std::vector<std::string>{};
  Monitor::Episode missing = stored;
  missing.returningExternals.reset();
  Monitor fromEmpty;
  Monitor fromMissing;
  fromEmpty.resume(empty);
  fromMissing.resume(missing);
  EXPECT_EQ(fromEmpty.episode(), fromMissing.episode());
  EXPECT_TRUE(fromEmpty.returningExternals.empty());
}

Screen monitoredExternal(const std::string& device, const std::string& uuid, const std::string& id, Frame frame) {
  Screen s = testing::makeScreen(device, uuid, frame);
  s.physicalID = id;
  return s;
}

TEST(LayoutObservationMonitorTest, ExternalAnchorsAreRememberedOnlyDuringAChange) {
  const std::vector<Screen> screens = {monitoredExternal("M", "1", "edid:A", {0, 0, 1920, 1080}),
                                       monitoredExternal("M", "3", "edid:C", {1920, 0, 1920, 1080})};
  Monitor idle(T0);
  auto none = idle.rememberExternalAnchors(screens);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(idle.externalAnchors);

  Monitor m(T0);
  m.observe({A, C}, "F1", true, 20, true, {});
  auto remembered = m.rememberExternalAnchors(screens);
  ASSERT_TRUE(remembered) << remembered.error().message;
  EXPECT_EQ(*remembered, (std::map<std::string, Frame>{{"edid:C", {1920, 0, 1920, 1080}}}));

  Monitor full(T0);
  full.observe({A, C}, "F1", true, 20, true, {});
  full.externalAnchors = ConnectionExternalAnchors{};
  for (int i = 0; i < 128; ++i) full.externalAnchors->entries.push_back({"edid:old" + std::to_string(i), {0, 0, 1, 1}});
  const auto before = full.externalAnchors;
  auto refused = full.rememberExternalAnchors(screens);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "연결 중 외장 위치 기록이 너무 많습니다.");
  EXPECT_EQ(full.externalAnchors, before);
}

// A helperless Mac "H" with three screens, two of them monitors that were
// part of the topology before the change, placed exactly where they were saved.
struct ReturnDesk {
  std::vector<Screen> screens;
  std::map<std::string, Frame> saved;

  ReturnDesk() {
    Screen laptop = monitoredExternal("H", "0", "builtin:H", {0, 0, 1512, 982});
    laptop.primary = true;
    Screen left = monitoredExternal("H", "1", "edid:L", {-1920, 0, 1920, 1080});
    Screen right = monitoredExternal("H", "2", "edid:R", {1512, 0, 1920, 1080});
    for (Screen* s : {&laptop, &left, &right}) s->helperAvailable = false;
    screens = {laptop, left, right};
    saved = {{"edid:L", {-1920.5, 0.75, 1920, 1080}}, {"edid:R", {1512, 0, 1920, 1080}}};
  }
  // Moves a screen and its saved frame together, as a helperless Mac
  // reports its own arrangement.
  void place(size_t index, Frame frame) {
    screens[index].frame = frame;
    screens[index].localFrame = frame;
    if (saved.count(screens[index].physicalID)) saved[screens[index].physicalID] = frame;
  }
  Keys topology() const { return ExternalLayout::topology(screens); }
  std::string fingerprint() const { return ExternalLayout::fingerprint(screens); }
};

TEST(LayoutObservationMonitorTest, ReturnReferenceIsStoredOnceStable) {
  const ReturnDesk desk;
  Monitor m;
  m.observe(desk.topology(), desk.fingerprint(), true, 10, true, {});

  m.rememberReturnReference(desk.screens, desk.saved, 10.5);
  EXPECT_TRUE(m.returnReferencePending);
  EXPECT_TRUE(m.needsConfirmation());
  EXPECT_FALSE(m.returnReference);

  m.rememberReturnReference(desk.screens, desk.saved, 11);
  EXPECT_FALSE(m.returnReferencePending);
  EXPECT_EQ(m.returnReference, desk.screens);
}

TEST(LayoutObservationMonitorTest, ReturnReferenceRefusals) {
  struct Case {
    const char* what;
    std::function<void(ReturnDesk&)> change;
  };
  const Case cases[] = {
      {"a group of two",
       [](ReturnDesk& d) {
         d.screens.erase(d.screens.begin());
         d.place(1, {0, 0, 1920, 1080});
         d.screens[1].primary = true;
       }},
      {"a helper serves the group", [](ReturnDesk& d) { d.screens[0].helperAvailable = true; }},
      {"a returning monitor changed size", [](ReturnDesk& d) { d.saved["edid:R"].width = 2560; }},
      {"a returning monitor is 1.5 points off", [](ReturnDesk& d) { d.saved["edid:R"].x += 1.5; }},
      {"a saved monitor of the change is missing",
       [](ReturnDesk& d) {
         d.screens[2].physicalID = "edid:Q";
         d.screens[2].uuid = "3";
       }},
      {"the arrangement does not validate", [](ReturnDesk& d) { d.place(2, {1000, 0, 1920, 1080}); }},
  };
  for (const Case& c : cases) {
    const ReturnDesk before;
    ReturnDesk desk;
    c.change(desk);
    // Seen first as before; a changed topology opens a change whose
    // `original` is the desk as it was.
    Monitor m;
    m.observe(before.topology(), before.fingerprint(), true, 0, true, {});
    m.observe(desk.topology(), desk.fingerprint(), true, 10, true, {});
    m.rememberReturnReference(desk.screens, desk.saved, 20);
    EXPECT_FALSE(m.returnReference) << c.what;
    EXPECT_FALSE(m.returnReferencePending) << c.what;
  }

  // Screens whose topology is not the monitor's, or a deferred reconciliation, store nothing either.
  const ReturnDesk desk;
  Monitor other(T0);
  other.candidate = desk.fingerprint();
  other.rememberReturnReference(desk.screens, desk.saved, 20);
  EXPECT_FALSE(other.returnReference);
  Monitor deferred;
  deferred.observe(desk.topology(), desk.fingerprint(), true, 10, false, {});
  deferred.rememberReturnReference(desk.screens, desk.saved, 20);
  EXPECT_FALSE(deferred.returnReference);
}

}  // namespace
}  // namespace tw
