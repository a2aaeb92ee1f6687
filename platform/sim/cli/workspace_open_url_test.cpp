#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/mac/apps/workspace.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/state/jsonl_log.hpp"

namespace tw::platform {
namespace {

constexpr const char* kPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

class WorkspaceOpenURL : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHome_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
    ASSERT_TRUE(sim::initMac(mac_, {}));
  }
  void TearDown() override { qputenv("HOME", savedHome_); }

  std::vector<std::pair<std::string, std::string>> opened() const {
    std::vector<std::pair<std::string, std::string>> out;
    const auto records = sim::readRecords(mac_, "launches.jsonl");
    EXPECT_TRUE(records);
    if (!records) return out;
    for (const auto& record : *records) {
      EXPECT_EQ(record["via"], "openURL");
      out.emplace_back(record["target"], record["result"]);
    }
    return out;
  }

  QTemporaryDir home_;
  QByteArray savedHome_;
  sim::SimHome mac_{home_.path().toStdString()};
};

TEST_F(WorkspaceOpenURL, RecordsEveryOpenAndRefusesOnDemand) {
  EXPECT_TRUE(Workspace::openURL(kPane));
  const auto staged = sim::runCommand({"fault", "add", "api:workspace.openURL", "--match", std::string("url=") + kPane,
                                       "--count", "1", "--status", "1", "--home", mac_.home(), "--quiet"});
  ASSERT_EQ(staged.exit, 0) << staged.err;
  EXPECT_FALSE(Workspace::openURL(kPane));
  EXPECT_TRUE(Workspace::openURL(kPane));
  EXPECT_FALSE(Workspace::openURL("no scheme here"));
  EXPECT_EQ(opened(), (std::vector<std::pair<std::string, std::string>>{{kPane, "launched"},
                                                                       {kPane, "refused"},
                                                                       {kPane, "launched"},
                                                                       {"no scheme here", "refused"}}));
}

}  // namespace
}  // namespace tw::platform
