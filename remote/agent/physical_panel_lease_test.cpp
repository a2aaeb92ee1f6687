#include "remote/agent/physical_panel_lease.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/runtime/clock/manual_clock.hpp"
#include "remote/agent/testing_physical_panel_transport.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::RecordingPanelTransport;
using Calls = std::vector<std::string>;

constexpr double kLeaseStart = 1'700'000'000;

PhysicalPanelChoice standby(std::string uuid) { return {std::move(uuid), PhysicalPanelPower::standby}; }

class PhysicalPanelLeaseTest : public ::testing::Test {
 protected:
  PhysicalPanelLeaseTest() {
    for (const char* uuid : {"A", "B", "C"}) transport.panels[uuid] = {};
  }

  // Panels A and B to standby for two minutes; A, B and C qualified for standby.
  PhysicalPanelRequest request(std::vector<PhysicalPanelChoice> panels = {standby("A"), standby("B")}) const {
    return {501,
            "session",
            "epoch",
            100007,
            "revision-1",
            "W",
            std::move(panels),
            {standby("A"), standby("B"), standby("C")},
            kLeaseStart + 120,
            false,
            std::nullopt,
            false};
  }

  Expected<PhysicalPanelResult, PhysicalPanelError> begin(PhysicalPanelLease& lease) {
    return lease.begin(wallNow(), [this] { return cancelled; });
  }
  double wallNow() const { return std::chrono::duration<double>(clock.wallNow()).count(); }
  bool touchedPanels() const {
    return std::any_of(transport.calls.begin(), transport.calls.end(), [](const std::string& call) {
      return call.starts_with("setPower") || call == "preventIdleSystemSleep";
    });
  }

  platform::ManualClock clock{
      std::chrono::duration_cast<platform::Clock::Nanoseconds>(std::chrono::duration<double>(kLeaseStart)), 1000s};
  RecordingPanelTransport transport;
  bool cancelled = false;
};

TEST_F(PhysicalPanelLeaseTest, ValidationRefusesBeforeTouchingAnything) {
  struct Case {
    const char* name;
    std::function<void(PhysicalPanelRequest&)> change;
  };
  const Case refused[] = {
      {"a lease longer than 300 s", [](auto& r) { r.expiresAt = kLeaseStart + 300.001; }},
      {"expiry now", [](auto& r) { r.expiresAt = kLeaseStart; }},
      {"expiry past", [](auto& r) { r.expiresAt = kLeaseStart - 1; }},
      {"expiry infinite", [](auto& r) { r.expiresAt = std::numeric_limits<double>::infinity(); }},
      {"expiry NaN", [](auto& r) { r.expiresAt = std::nan(""); }},
      {"empty session", [](auto& r) { r.sessionID.clear(); }},
      {"empty epoch", [](auto& r) { r.sessionEpoch.clear(); }},
      {"empty revision", [](auto& r) { r.profileRevision.clear(); }},
      {"empty work display", [](auto& r) { r.workDisplayUUID.clear(); }},
      {"no panels", [](auto& r) { r.panels.clear(); }},
      {"nine panels",
       [](auto& r) {
         r.panels.clear();
         for (int i = 0; i < 9; ++i) r.panels.push_back(standby("P" + std::to_string(i)));
         r.locallyQualified = r.panels;
       }},
      {"one UUID twice, other modes",
       [](auto& r) {
         r.panels = {standby("A"), {"A", PhysicalPanelPower::softOff}};
         r.locallyQualified = r.panels;
       }},
      {"the work display",
       [](auto& r) {
         r.panels = {standby("W")};
         r.locallyQualified = r.panels;
       }},
      {"an empty UUID",
       [](auto& r) {
         r.panels = {standby("")};
         r.locallyQualified = r.panels;
       }},
      {"mode on",
       [](auto& r) {
         r.panels = {{"A", PhysicalPanelPower::on}};
         r.locallyQualified = r.panels;
       }},
      {"qualified only with another mode",
       [](auto& r) {
         r.panels = {{"C", PhysicalPanelPower::softOff}};
       }},
      {"qualified under another letter case", [](auto& r) { r.panels = {standby("a")}; }},
  };
  for (const auto& c : refused) {
    auto changed = request();
    c.change(changed);
    transport.calls.clear();
    PhysicalPanelLease lease(changed, transport, clock);
    const auto begun = begin(lease);
    ASSERT_FALSE(begun) << c.name;
    EXPECT_EQ(begun.error(), PhysicalPanelError(PhysicalPanelFailure::invalidRequest())) << c.name;
    EXPECT_EQ(transport.calls, Calls{}) << c.name;
    EXPECT_FALSE(lease.monotonicDeadline()) << c.name;
  }

  auto longest = request();
  longest.expiresAt = kLeaseStart + 300;
  PhysicalPanelLease fullLength(longest, transport, clock);
  EXPECT_TRUE(begin(fullLength));

  auto eight = request({});
  for (int i = 0; i < 8; ++i) {
    eight.panels.push_back(standby("P" + std::to_string(i)));
    transport.panels["P" + std::to_string(i)] = {};
  }
  eight.locallyQualified = eight.panels;
  PhysicalPanelLease eightPanels(eight, transport, clock);
  const auto eightBegun = begin(eightPanels);
  ASSERT_TRUE(eightBegun) << eightBegun.error();
  EXPECT_EQ(eightBegun->panels.size(), 8u);
}

TEST_F(PhysicalPanelLeaseTest, BeginInspectsAllThenSleepsEachWithReadBacks) {
  transport.panels["A"].info.maximum = 4;  // enough for standby
  PhysicalPanelLease lease(request(), transport, clock);
  const auto begun = begin(lease);
  ASSERT_TRUE(begun) << begun.error();
  EXPECT_EQ(json::encode(*begun), R"({"state":"active","panels":["A","B"],"recoveryFailures":[]})");
  EXPECT_EQ(transport.panelCalls(),
            (Calls{"workState(W)", "inspect(A)", "inspect(B)", "preventIdleSystemSleep", "power(A)",
                   "setPower(A, standby)", "power(A)", "power(B)", "setPower(B, standby)", "power(B)"}));
  // Every check asks for an unlocked session, and once the work display is
  // recorded, reads it again.
  EXPECT_EQ(Calls(transport.calls.begin(), transport.calls.begin() + 6),
            (Calls{"sameSession(unlocked)", "workState(W)", "sameSession(unlocked)", "workState(W)", "inspect(A)",
                   "sameSession(unlocked)"}));
  EXPECT_EQ(std::count(transport.calls.begin(), transport.calls.end(), "sameSession(unlocked)"), 10);
  EXPECT_EQ(std::count(transport.calls.begin(), transport.calls.end(), "sameSession(recovery)"), 0);
  for (size_t i = 1; i < transport.calls.size(); ++i) {
    if (transport.calls[i - 1] == "sameSession(unlocked)") {
      EXPECT_EQ(transport.calls[i], "workState(W)");
    }
  }
  EXPECT_TRUE(lease.asserted());
  EXPECT_TRUE(transport.assertionHeld);
  EXPECT_EQ(lease.owned().size(), 2u);
  EXPECT_EQ(lease.original(), (std::map<std::string, uint16_t>{{"A", 1}, {"B", 1}}));
  EXPECT_EQ(lease.monotonicDeadline(), 1120.0);
  EXPECT_EQ(transport.panels["A"].power, 2);

  transport.calls.clear();
  const auto ended = lease.finish("stop");
  EXPECT_EQ(json::encode(ended), R"({"state":"ended","panels":["A","B"],"recoveryFailures":[],"reason":"stop"})");
  EXPECT_EQ(transport.panelCalls(), (Calls{"power(B)", "setPower(B, on)", "power(B)", "power(A)", "setPower(A, on)",
                                           "power(A)", "releaseIdleSystemSleep"}));
  EXPECT_FALSE(lease.asserted());
  EXPECT_TRUE(lease.owned().empty());
}

TEST_F(PhysicalPanelLeaseTest, ObservedTransportHearsOfEverySleepWriteFirst) {
  bool refuseB = false;
  PhysicalPanelObservedTransport observed(
      transport, [&](const std::string& uuid, PhysicalPanelPower mode) -> Expected<void, PhysicalPanelError> {
        transport.calls.push_back("beforeSleep(" + uuid + ", " + testing::panelModeName(mode) + ")");
        if (refuseB && uuid == "B") return Unexpected{PhysicalPanelError(RemoteFailure::forbidden)};
        return {};
      });
  {
    PhysicalPanelLease lease(request(), observed, clock);
    ASSERT_TRUE(begin(lease));
    lease.finish("stop");
  }
  const auto calls = transport.panelCalls();
  const Calls writes = [&] {
    Calls out;
    for (const auto& call : calls) {
      if (call.starts_with("setPower") || call.starts_with("beforeSleep")) out.push_back(call);
    }
    return out;
  }();
  EXPECT_EQ(writes, (Calls{"beforeSleep(A, standby)", "setPower(A, standby)", "beforeSleep(B, standby)",
                           "setPower(B, standby)", "setPower(B, on)", "setPower(A, on)"}));
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].starts_with("beforeSleep")) {
      EXPECT_EQ(calls.at(i + 1).substr(8), calls[i].substr(11));
    }
  }

  // A refused sleep never reaches the panel, and the begin rolls back.
  transport.calls.clear();
  refuseB = true;
  PhysicalPanelLease lease(request(), observed, clock);
  const auto begun = begin(lease);
  ASSERT_FALSE(begun);
  ASSERT_TRUE(begun.error().beginFailure());
  EXPECT_EQ(begun.error().beginFailure()->cause, "forbidden");
  EXPECT_EQ(std::count(transport.calls.begin(), transport.calls.end(), "setPower(B, standby)"), 0);
  EXPECT_EQ(transport.panels["B"].power, 1);
  EXPECT_EQ(transport.panels["A"].power, 1);
  EXPECT_EQ(begun.error().beginFailure()->recovery, (PhysicalPanelResult{"ended", {"A", "B"}, {}, "beginFailed"}));
}

TEST_F(PhysicalPanelLeaseTest, ReadOnlyQualifiesWithoutChangingAnything) {
  auto readOnly = request();
  readOnly.readOnly = true;
  PhysicalPanelLease lease(readOnly, transport, clock);
  const auto begun = begin(lease);
  ASSERT_TRUE(begun) << begun.error();
  EXPECT_EQ(*begun, (PhysicalPanelResult{"qualified", {"A", "B"}, {}, std::nullopt}));
  EXPECT_FALSE(touchedPanels());
  EXPECT_FALSE(lease.asserted());
  transport.calls.clear();
  EXPECT_EQ(lease.finish("done"), (PhysicalPanelResult{"ended", {"A", "B"}, {}, "done"}));
  EXPECT_EQ(transport.panelCalls(), Calls{});
}

TEST_F(PhysicalPanelLeaseTest, InspectionRefusesPanelsItCannotDrive) {
  struct Case {
    const char* name;
    PhysicalPanelInfo info;
    uint16_t power;
    PhysicalPanelPower mode;
    bool accepted;
  };
  const Case cases[] = {
      {"already in standby", {true, true, 2, 5}, 2, PhysicalPanelPower::standby, false},
      {"maximum below softOff", {true, true, 1, 2}, 1, PhysicalPanelPower::softOff, false},
      {"built in", {false, true, 1, 5}, 1, PhysicalPanelPower::standby, false},
      {"not independent", {true, false, 1, 5}, 1, PhysicalPanelPower::standby, false},
      {"maximum 4 for standby", {true, true, 1, 4}, 1, PhysicalPanelPower::standby, true},
  };
  for (const auto& c : cases) {
    transport.calls.clear();
    transport.panels["A"] = {c.info, c.power, std::nullopt};
    auto one = request({{"A", c.mode}});
    one.locallyQualified = one.panels;
    PhysicalPanelLease lease(one, transport, clock);
    const auto begun = begin(lease);
    ASSERT_EQ(begun.hasValue(), c.accepted) << c.name;
    if (c.accepted) {
      lease.finish("stop");
      continue;
    }
    EXPECT_EQ(begun.error(), PhysicalPanelError(PhysicalPanelFailure::unsupported("A"))) << c.name;
    EXPECT_FALSE(touchedPanels()) << c.name;
  }

  // A transport that cannot inspect the panel is passed on as it failed.
  transport.calls.clear();
  transport.panels["B"] = {};
  transport.fail("inspect(B)", PhysicalPanelFailure::readback("B"));
  PhysicalPanelLease lease(request(), transport, clock);
  const auto begun = begin(lease);
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error(), PhysicalPanelError(PhysicalPanelFailure::readback("B")));
  EXPECT_FALSE(touchedPanels());
}

TEST_F(PhysicalPanelLeaseTest, FailedReadBackRollsBackInReverseAndWakesOnlyWhatItSlept) {
  transport.panels["B"].readsAfterSleep = 1;
  PhysicalPanelLease lease(request({standby("A"), standby("B"), standby("C")}), transport, clock);
  const auto begun = begin(lease);
  ASSERT_FALSE(begun);
  const auto* failure = begun.error().beginFailure();
  ASSERT_TRUE(failure) << begun.error();
  EXPECT_EQ(failure->cause, "readback(\"B\")");
  EXPECT_EQ(failure->recovery, (PhysicalPanelResult{"ended", {"A", "B", "C"}, {}, "beginFailed"}));
  const auto calls = transport.panelCalls();
  const Calls rollback(std::find(calls.begin(), calls.end(), "setPower(B, standby)") + 2, calls.end());
  EXPECT_EQ(rollback, (Calls{"power(B)", "power(A)", "setPower(A, on)", "power(A)", "releaseIdleSystemSleep"}));
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.find("(C)") != call.npos; }),
            1);  // its inspection only
  EXPECT_FALSE(lease.asserted());
  EXPECT_FALSE(transport.assertionHeld);
  EXPECT_EQ(transport.panels["A"].power, 1);
}

TEST_F(PhysicalPanelLeaseTest, FailuresAfterTheFirstChangeRollBack) {
  struct Case {
    const char* call;
    PhysicalPanelError error;
    const char* cause;
  };
  const Case cases[] = {
      {"preventIdleSystemSleep", PhysicalPanelFailure::unsupported("idleSystemAssertion"),
       "unsupported(\"idleSystemAssertion\")"},
      {"setPower(B, standby)", PhysicalPanelFailure::readback("B"), "readback(\"B\")"},
      {"power(B)", RemoteError(RemoteError::Platform{"ioctl: request bytes"}), "indeterminate"},
  };
  for (const auto& c : cases) {
    RecordingPanelTransport fresh;
    fresh.panels["A"] = {};
    fresh.panels["B"] = {};
    fresh.fail(c.call, c.error);
    PhysicalPanelLease lease(request(), fresh, clock);
    const auto begun = lease.begin(wallNow(), [] { return false; });
    ASSERT_FALSE(begun) << c.call;
    ASSERT_TRUE(begun.error().beginFailure()) << c.call;
    EXPECT_EQ(begun.error().beginFailure()->cause, c.cause) << c.call;
    EXPECT_EQ(begun.error().beginFailure()->recovery.state, "ended") << c.call;
    EXPECT_EQ(fresh.panels["A"].power, 1) << c.call;
    EXPECT_EQ(fresh.panels["B"].power, 1) << c.call;
    EXPECT_FALSE(fresh.assertionHeld) << c.call;
  }

  // A write that fails after the panel took it: the panel is still woken.
  transport.fail("setPower(B, standby)", RemoteFailure::offline);
  transport.onCall = [this](const std::string& call) {
    if (call == "setPower(B, standby)") transport.panels["B"].power = 2;
  };
  {
    PhysicalPanelLease halfWay(request(), transport, clock);
    const auto begun = begin(halfWay);
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error().beginFailure()->cause, "offline");
  }
  transport.onCall = nullptr;
  EXPECT_EQ(transport.panels["B"].power, 1);
  EXPECT_EQ(std::count(transport.calls.begin(), transport.calls.end(), "setPower(B, on)"), 1);

  // Cancellation during the sleeping rolls back too; before it, it is raw.
  int asked = 0;
  PhysicalPanelLease late(request(), transport, clock);
  const auto cancelledLate = late.begin(wallNow(), [&] { return ++asked > 5; });
  ASSERT_FALSE(cancelledLate);
  ASSERT_TRUE(cancelledLate.error().beginFailure());
  EXPECT_EQ(cancelledLate.error().beginFailure()->cause, "cancelled");

  cancelled = true;
  transport.calls.clear();
  PhysicalPanelLease early(request(), transport, clock);
  EXPECT_EQ(begin(early).error(), PhysicalPanelError(PhysicalPanelFailure::cancelled()));
  EXPECT_EQ(transport.calls, Calls{});
}

TEST_F(PhysicalPanelLeaseTest, FinishWithoutTheSessionTouchesNothingAndListsOwnedSorted) {
  PhysicalPanelLease lease(request(), transport, clock);
  ASSERT_TRUE(begin(lease));
  transport.calls.clear();
  transport.recoveryAllowed = false;
  EXPECT_EQ(lease.finish("sessionEnded"),
            (PhysicalPanelResult{"recoveryFailed", {"A", "B"}, {"A", "B"}, "sessionEnded"}));
  EXPECT_EQ(transport.panelCalls(), Calls{"releaseIdleSystemSleep"});

  // A second finish finds nothing to do: a caller keeps the first result.
  transport.calls.clear();
  transport.recoveryAllowed = true;
  EXPECT_EQ(lease.finish("again"), (PhysicalPanelResult{"ended", {"A", "B"}, {}, "again"}));
  EXPECT_EQ(transport.panelCalls(), Calls{});
}

TEST_F(PhysicalPanelLeaseTest, FinishLeavesPanelsTheUserChangedAndReportsUnconfirmedWakes) {
  PhysicalPanelLease lease(request({standby("A"), standby("B"), standby("C")}), transport, clock);
  ASSERT_TRUE(begin(lease));
  transport.panels["B"].power = 1;  // woken by hand
  transport.calls.clear();
  EXPECT_EQ(lease.finish("stop").state, "ended");
  EXPECT_EQ(std::count(transport.calls.begin(), transport.calls.end(), "setPower(B, on)"), 0);
  EXPECT_EQ(transport.panels["A"].power, 1);
  EXPECT_EQ(transport.panels["C"].power, 1);

  // Each wake that cannot be confirmed is listed in the order it happened;
  // one panel's failure does not stop the others.
  PhysicalPanelLease second(request({standby("A"), standby("B"), standby("C")}), transport, clock);
  ASSERT_TRUE(begin(second));
  transport.fail("setPower(C, on)", PhysicalPanelFailure::unsupported("C"));
  transport.fail("power(A)", PhysicalPanelFailure::readback("A"));
  EXPECT_EQ(second.finish("stop"), (PhysicalPanelResult{"recoveryFailed", {"A", "B", "C"}, {"C", "A"}, "stop"}));
  EXPECT_EQ(transport.panels["B"].power, 1);

  // The session ending between two panels: the rest are listed, not written.
  transport.panels["A"].power = 1;
  transport.panels["C"].power = 1;
  PhysicalPanelLease third(request(), transport, clock);
  ASSERT_TRUE(begin(third));
  transport.onCall = [this](const std::string& call) {
    if (call == "setPower(B, on)") transport.recoveryAllowed = false;
  };
  transport.calls.clear();
  EXPECT_EQ(third.finish("stop"), (PhysicalPanelResult{"recoveryFailed", {"A", "B"}, {"A"}, "stop"}));
  EXPECT_EQ(std::count(transport.calls.begin(), transport.calls.end(), "setPower(A, on)"), 0);
}

TEST_F(PhysicalPanelLeaseTest, CheckEndsAtTheUptimeDeadlineWhateverTheWallClockSays) {
  PhysicalPanelLease lease(request(), transport, clock);
  ASSERT_TRUE(begin(lease));
  const auto cancelledFailure = PhysicalPanelError(PhysicalPanelFailure::cancelled());
  clock.setWall(clock.wallNow() - 1h);
  clock.advance(119s);
  EXPECT_TRUE(lease.check(wallNow(), false));
  clock.advance(1s);
  EXPECT_EQ(lease.check(wallNow(), false).error(), cancelledFailure);

  PhysicalPanelLease fresh(request(), transport, clock);
  EXPECT_FALSE(fresh.monotonicDeadline());
  EXPECT_EQ(fresh.check(std::nan(""), false).error(), cancelledFailure);
  EXPECT_EQ(fresh.check(kLeaseStart + 120, false).error(), cancelledFailure);
  EXPECT_EQ(fresh.check(kLeaseStart, true).error(), cancelledFailure);
}

TEST_F(PhysicalPanelLeaseTest, CheckAfterFinishStillWatchesSessionAndWorkDisplay) {
  PhysicalPanelLease lease(request(), transport, clock);
  ASSERT_TRUE(begin(lease));
  lease.finish("stop");
  EXPECT_TRUE(lease.check(wallNow(), false));

  transport.work.fingerprint = "fingerprint-2";
  EXPECT_EQ(lease.check(wallNow(), false).error(), PhysicalPanelError(PhysicalPanelFailure::workDisplayChanged()));
  transport.work = {"W2", "fingerprint-1"};
  EXPECT_EQ(lease.check(wallNow(), false).error(), PhysicalPanelError(PhysicalPanelFailure::workDisplayChanged()));
  transport.work = {"W", "fingerprint-1"};
  transport.fail("workState(W)", RemoteFailure::offline);
  EXPECT_EQ(lease.check(wallNow(), false).error(), PhysicalPanelError(RemoteFailure::offline));

  transport.unlocked = false;
  EXPECT_EQ(lease.check(wallNow(), false).error(), PhysicalPanelError(PhysicalPanelFailure::sessionChanged()));
  clock.advance(120s);
  EXPECT_EQ(lease.check(wallNow(), false).error(), PhysicalPanelError(PhysicalPanelFailure::cancelled()));
}

TEST_F(PhysicalPanelLeaseTest, ReleasingAnActiveLeaseWakesItsPanels) {
  {
    PhysicalPanelLease lease(request(), transport, clock);
    ASSERT_TRUE(begin(lease));
    EXPECT_EQ(transport.panels["A"].power, 2);
    transport.calls.clear();
  }
  EXPECT_EQ(transport.panels["A"].power, 1);
  EXPECT_EQ(transport.panels["B"].power, 1);
  EXPECT_FALSE(transport.assertionHeld);
  EXPECT_EQ(transport.calls.back(), "releaseIdleSystemSleep");

  transport.calls.clear();
  {
    PhysicalPanelLease finished(request(), transport, clock);
    ASSERT_TRUE(begin(finished));
    finished.finish("stop");
    transport.calls.clear();
  }
  EXPECT_EQ(transport.calls, Calls{});
}

}  // namespace
}  // namespace tw
