#include "platform/sim/services/sim_host.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/runtime/processes/proc_info.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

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

TEST(SimHostTest, TheOSBuildIsATextOfOneTo255BytesSetOnlyInThatForm) {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString();
  const SimHome home(folder);
  EXPECT_EQ(SimHost(home).osBuild(), std::nullopt);  // no Mac yet
  ASSERT_TRUE(initMac(home, {}));
  EXPECT_EQ(SimHost(home).osBuild(), "24B83");

  const auto set = [&](const std::string& text) {
    return runCommand({"mac", "set", "os-build", text, "--home", folder}).exit;
  };
  EXPECT_EQ(set("25A354"), 0);
  EXPECT_EQ(SimHost(home).osBuild(), "25A354");
  const auto before = readStateFile(home.path("mac.json")).value();
  for (const std::string& refused : {std::string(), std::string(256, 'B')}) {
    EXPECT_EQ(set(refused), 2) << refused.size();
    EXPECT_EQ(readStateFile(home.path("mac.json")).value(), before) << "unchanged";
  }
  EXPECT_EQ(set(std::string(255, 'B')), 0);
  EXPECT_EQ(SimHost(home).osBuild(), std::string(255, 'B'));
  EXPECT_EQ(set("none"), 0);
  EXPECT_EQ(SimHost(home).osBuild(), std::nullopt);

  // A longer or empty value put into the file by hand is no build either.
  for (const json::Json& stored : {json::Json(std::string(256, 'B')), json::Json(""), json::Json(24)}) {
    auto transaction = Transaction::begin(home);
    ASSERT_TRUE(transaction);
    (**transaction->edit("mac"))["osBuild"] = stored;
    ASSERT_TRUE(transaction->commit());
    EXPECT_EQ(SimHost(home).osBuild(), std::nullopt) << stored.dump();
  }
}

}  // namespace
}  // namespace tw::platform::sim
