#include "platform/sim/services/sim_power_assertions.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {
namespace {

TEST(SimPowerAssertions, AnAssertionLivesUntilReleasedOrItsProcessIsGone) {
  QTemporaryDir dir;
  const SimHome home(dir.path().toStdString());
  ASSERT_TRUE(initMac(home, {}));
  const auto assertions = [&] { return readStateFile(home.path("power.json")).value()["assertions"]; };

  // One left behind by a process that has ended.
  {
    auto transaction = Transaction::begin(home).value();
    (**transaction.edit("power"))["assertions"].push_back({{"id", 41},
                                                           {"type", "PreventUserIdleSystemSleep"},
                                                           {"level", 255},
                                                           {"name", "x"},
                                                           {"pid", 999999},
                                                           {"start", "gone:1"}});
    ASSERT_TRUE(transaction.commit());
  }
  SimPowerAssertions power(home);
  const auto first = power.create(PowerAssertions::preventUserIdleDisplaySleep, PowerAssertions::levelOn, "held");
  ASSERT_TRUE(first);
  const auto held = assertions();
  ASSERT_EQ(held.size(), 1u) << "the ended process's assertion is still listed";
  EXPECT_EQ(held[0]["id"], *first);
  EXPECT_EQ(held[0]["pid"], ::getpid());

  EXPECT_TRUE(power.release(*first));
  EXPECT_FALSE(power.release(*first));
  EXPECT_TRUE(assertions().empty());
}

}  // namespace
}  // namespace tw::platform::sim
