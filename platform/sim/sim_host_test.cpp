#include "platform/sim/sim_host.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/proc_info.hpp"
#include "platform/sim/mac_setup.hpp"
#include "platform/sim/transaction.hpp"

namespace tw::platform::sim {
namespace {

TEST(SimHostTest, TheBootSessionIsTheMacsOwnTextElseTheKernels) {
  QTemporaryDir dir;
  const SimHome home(dir.path().toStdString());
  const auto kernel = kernelBootID();
  ASSERT_TRUE(kernel);
  EXPECT_FALSE(kernel->empty());
  EXPECT_EQ(SimHost(std::nullopt).bootSession(), kernel);
  EXPECT_EQ(SimHost(home).bootSession(), kernel);  // no Mac yet

  ASSERT_TRUE(initMac(home, {}));
  EXPECT_EQ(SimHost(home).bootSession(), kernel);  // "bootSession": null

  auto transaction = Transaction::begin(home);
  ASSERT_TRUE(transaction);
  (**transaction->edit("mac"))["bootSession"] = "staged-restart";
  ASSERT_TRUE(transaction->commit());
  EXPECT_EQ(SimHost(home).bootSession(), "staged-restart");
}

}  // namespace
}  // namespace tw::platform::sim
