#include "desk/desk_observation_monitor.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tw {
namespace {

using Decision = DeskObservationMonitor::Decision;

struct Step {
  CanonicalTextSet topology;
  const char* fingerprint;
  double now;
  Decision expected;
};

void run(DeskObservationMonitor& monitor, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    EXPECT_EQ(monitor.observe(s.topology, s.fingerprint, true, s.now), s.expected) << s.fingerprint << " at " << s.now;
  }
}

const CanonicalTextSet kBoth = {"A|1", "B|1"};
const CanonicalTextSet kOnlyA = {"A|1"};

TEST(DeskObservationMonitorTest, AdoptsSettingsThatHeldStillAQuarterSecond) {
  DeskObservationMonitor monitor;
  run(monitor, {{kBoth, "F", 0.0, Decision::wait},
                {kBoth, "F", 0.2, Decision::wait},
                {kBoth, "F", 0.3, Decision::adopt},
                {kBoth, "F", 0.6, Decision::wait},
                {kBoth, "G", 0.7, Decision::wait},
                {kBoth, "G", 0.96, Decision::adopt}});
  EXPECT_FALSE(monitor.needsConfirmation());

  monitor.retryAdoption();
  EXPECT_TRUE(monitor.needsConfirmation());
  run(monitor, {{kBoth, "G", 1.0, Decision::adopt}});
}

TEST(DeskObservationMonitorTest, IncompleteReadingsChangeNothing) {
  DeskObservationMonitor monitor;
  run(monitor, {{kBoth, "F", 0.0, Decision::wait}});
  const DeskObservationMonitor before = monitor;
  EXPECT_EQ(monitor.observe(kOnlyA, "G", false, 5.0), Decision::wait);
  EXPECT_EQ(monitor, before);
  EXPECT_EQ(monitor.candidate, "F");
}

TEST(DeskObservationMonitorTest, RestoresOnceWhenDisplaysComeBackUnchanged) {
  DeskObservationMonitor monitor;
  run(monitor, {{kBoth, "F", 0.0, Decision::wait},
                {kBoth, "F", 0.3, Decision::adopt},
                // B goes away: nothing is adopted while it is awaited.
                {kOnlyA, "G", 1.0, Decision::wait},
                {kOnlyA, "G", 1.5, Decision::wait},
                {kOnlyA, "G", 5.0, Decision::wait}});
  EXPECT_TRUE(monitor.reconnectPending);
  EXPECT_FALSE(monitor.needsConfirmation());

  run(monitor, {{kBoth, "F", 6.0, Decision::wait},
                {kBoth, "F", 6.5, Decision::wait},
                {kBoth, "F", 7.0, Decision::restore},
                {kBoth, "F", 8.0, Decision::wait}});
  EXPECT_FALSE(monitor.reconnectPending);
  EXPECT_TRUE(monitor.consumed);
}

TEST(DeskObservationMonitorTest, ReturnWhileSettingsMoveIsAdoptedNotRestored) {
  DeskObservationMonitor monitor;
  run(monitor, {{kBoth, "F", 0.0, Decision::wait},
                {kBoth, "F", 0.3, Decision::adopt},
                {kOnlyA, "G", 1.0, Decision::wait},
                {kBoth, "H", 2.0, Decision::wait},
                {kBoth, "I", 2.1, Decision::wait}});
  EXPECT_FALSE(monitor.reconnectPending);
  run(monitor, {{kBoth, "I", 2.2, Decision::wait}, {kBoth, "I", 2.4, Decision::adopt}});
}

TEST(DeskObservationMonitorTest, ReturnIsJudgedByLeadingPieces) {
  DeskObservationMonitor gained;
  run(gained, {{kOnlyA, "F", 0.0, Decision::wait}, {kBoth, "F", 0.1, Decision::wait}});
  EXPECT_FALSE(gained.reconnectPending);

  // "B|2" is display B again for its return, though another topology.
  DeskObservationMonitor monitor;
  run(monitor, {{kBoth, "F", 0.0, Decision::wait},
                {kOnlyA, "G", 1.0, Decision::wait},
                {{"A|1", "B|2"}, "F", 2.0, Decision::wait},
                {{"A|1", "B|2"}, "F", 3.0, Decision::restore}});
}

TEST(DeskObservationMonitorTest, TransitionsSetByTheCaller) {
  DeskObservationMonitor monitor;
  run(monitor, {{kBoth, "F", 0.0, Decision::wait}, {kOnlyA, "G", 1.0, Decision::wait}});

  // Applying while a return is awaited keeps it awaited.
  monitor.applied(kOnlyA, "H");
  EXPECT_TRUE(monitor.reconnectPending);
  EXPECT_EQ(monitor.accepted, "H");
  EXPECT_TRUE(monitor.originalTopology.has_value());

  monitor.reset(kBoth, "J");
  EXPECT_FALSE(monitor.reconnectPending || monitor.consumed || monitor.originalTopology);
  EXPECT_EQ(monitor.candidate, "J");
  EXPECT_EQ(monitor.since, 1.0);
  EXPECT_FALSE(monitor.needsConfirmation());

  monitor.expectSavedReturn({"C|1"});
  EXPECT_TRUE(monitor.reconnectPending);
  EXPECT_FALSE(monitor.candidate);
  EXPECT_FALSE(monitor.needsConfirmation());  // C is not here yet
  monitor.expectSavedReturn(kBoth);           // already awaiting: nothing
  EXPECT_TRUE(canonicallyEqual(*monitor.originalTopology, CanonicalTextSet{"C|1"}));

  const DeskObservationMonitor restarted(kBoth, true);
  EXPECT_TRUE(restarted.needsConfirmation());
  EXPECT_FALSE(restarted.candidate);
}

}  // namespace
}  // namespace tw
