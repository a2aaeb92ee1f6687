// Opening a permission pane through this Mac's own workspace: the simulated
// Mac records what was opened, so a broken native hook shows up here.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/permissions/app_permission_actions.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/state/jsonl_log.hpp"

namespace tw {
namespace {

TEST(AppPermissionActionsNative, OpensThePaneThroughTheWorkspace) {
  QTemporaryDir home;
  const QByteArray savedHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  platform::sim::SimHome mac(home.path().toStdString());
  ASSERT_TRUE(platform::sim::initMac(mac, {}));

  std::vector<std::string> errors;
  AppPermissionActions::open(AppPermission::remoteLogin, [&](const std::string& e) { errors.push_back(e); });

  const auto records = platform::sim::readRecords(mac, "launches.jsonl");
  qputenv("HOME", savedHome);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0]["via"], "openURL");
  EXPECT_EQ((*records)[0]["target"], AppPermissionInfo::settingsURL(AppPermission::remoteLogin));
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace tw
