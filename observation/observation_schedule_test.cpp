#include "observation/observation_schedule.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

using Changes = ObservationSchedule::Changes;

HostObservationStamp stampOf(std::optional<std::string> geometry = "G", std::optional<bool> asleep = std::nullopt) {
  HostObservationStamp s;
  s.session = "S";
  s.settings = "T";
  s.geometry = std::move(geometry);
  s.desk = "D";
  s.displaysAsleep = asleep;
  return s;
}

TEST(ObservationScheduleTest, ReportsWhatChangedSinceTheMacsLastStamp) {
  const Changes all{true, true, true};
  const Changes none{false, false, false};
  const Changes geometryOnly{false, true, false};

  ObservationSchedule schedule;
  EXPECT_EQ(schedule.receive(stampOf(), ""), all);
  EXPECT_EQ(schedule.receive(stampOf(), ""), none);
  EXPECT_EQ(schedule.receive(stampOf(), "other"), all);  // each Mac has its own entry

  HostObservationStamp changed = stampOf();
  changed.settings = "T2";
  changed.desk = "D2";
  changed.shortcutsV3 = "new shortcuts";  // compared by the poll, not here
  changed.layoutRestoreID = "restore";
  EXPECT_EQ(schedule.receive(changed, ""), (Changes{true, false, true}));

  HostObservationStamp newSession = changed;
  newSession.session = "S2";
  EXPECT_EQ(schedule.receive(newSession, ""), all);

  struct Step {
    const char* what;
    HostObservationStamp stamp;
    Changes expected;
  };
  ObservationSchedule sleep;
  sleep.receive(stampOf(), "");
  const Step steps[] = {
      {"absent to false", stampOf("G", false), geometryOnly},
      {"false to true", stampOf("G", true), geometryOnly},
      {"unchanged", stampOf("G", true), none},
      {"no geometry token", stampOf(std::nullopt, true), geometryOnly},
      {"still no geometry token", stampOf(std::nullopt, true), geometryOnly},
      {"a token again", stampOf("G", true), geometryOnly},
      {"a new token", stampOf("G2", true), geometryOnly},
  };
  for (const Step& s : steps) EXPECT_EQ(sleep.receive(s.stamp, ""), s.expected) << s.what;

  sleep.lost("");
  EXPECT_EQ(sleep.receive(stampOf("G2", true), ""), all);
}

TEST(ObservationScheduleTest, AuditsEveryFiveMinutesOrEveryTenSecondsWhileUnhealthy) {
  ObservationSchedule schedule;
  EXPECT_TRUE(schedule.auditDue(1000, true));
  EXPECT_FALSE(schedule.auditDue(1001, true));
  EXPECT_FALSE(schedule.auditDue(1299.5, true));
  EXPECT_TRUE(schedule.auditDue(1300, true));

  EXPECT_FALSE(schedule.auditDue(1309, false));
  EXPECT_TRUE(schedule.auditDue(1310, false));
  EXPECT_FALSE(schedule.auditDue(1315, false));

  EXPECT_TRUE(schedule.auditDue(5, true));  // the clock went back
  EXPECT_EQ(schedule.lastAudit, 5);
  EXPECT_FALSE(schedule.auditDue(6, true));
}

}  // namespace
}  // namespace tw
