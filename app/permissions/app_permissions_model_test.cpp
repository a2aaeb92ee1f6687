#include "app/permissions/app_permissions_model.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/common/task_handle.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

using State = AppPermissionSetupState;

// Reads that end only when the test lets them, with the facts it gives.
struct GatedReads {
  std::vector<AppPermissionContext> contexts;
  std::vector<TaskHandle> gates;
  AppPermissionFacts facts;

  static QCoro::Task<AppPermissionFacts> readOnce(std::shared_ptr<GatedReads> self, AppPermissionContext context) {
    self->contexts.push_back(context);
    const TaskHandle gate;
    self->gates.push_back(gate);
    auto waiting = gate.done();
    co_await waiting;
    co_return self->facts;
  }
  static AppPermissionsModel::Read read(const std::shared_ptr<GatedReads>& self) {
    return [self](AppPermissionContext context) { return readOnce(self, context); };
  }
};

AppPermissionNativeStatus grantedStatus(bool granted) {
  return {"org.example.tw.background", granted, granted, true, std::nullopt};
}

class AppPermissionsModelTest : public testing::EventLoopTest {
 protected:
  std::shared_ptr<GatedReads> reads = std::make_shared<GatedReads>();
  int announced = 0;
  AppPermissionsModel model{true, GatedReads::read(reads), [this] { ++announced; }};
};

TEST_F(AppPermissionsModelTest, RefreshesDuringAReadCostOneMoreRead) {
  int refreshingNotices = 0;
  QObject::connect(&model, &AppPermissionsModel::isRefreshingChanged, [&] { ++refreshingNotices; });
  model.refresh();
  EXPECT_TRUE(model.isRefreshing());
  for (int i = 0; i < 3; ++i) model.refresh();
  ASSERT_EQ(reads->gates.size(), 1u);

  reads->facts.background = grantedStatus(true);
  reads->gates[0].finish();
  drain();
  ASSERT_EQ(reads->gates.size(), 2u);  // the first result was stale
  EXPECT_TRUE(model.isRefreshing());
  EXPECT_FALSE(model.hasLoaded());
  for (const auto permission : AppPermissionInfo::allCases) EXPECT_EQ(model.state(permission), State::checking);

  reads->gates[1].finish();
  drain();
  EXPECT_EQ(reads->gates.size(), 2u);
  EXPECT_FALSE(model.isRefreshing());
  EXPECT_EQ(refreshingNotices, 2);
  EXPECT_TRUE(model.hasLoaded());
  EXPECT_EQ(model.state(AppPermission::accessibility), State::allowed);
  EXPECT_EQ(model.state(AppPermission::localNetwork), State::notNeeded);
}

TEST_F(AppPermissionsModelTest, ANewContextIsEvaluatedAtOnceAnnouncedAndRead) {
  reads->facts.background = grantedStatus(true);
  model.refresh();
  reads->gates[0].finish();
  drain();
  ASSERT_TRUE(model.hasLoaded());

  model.updateContext({});
  EXPECT_EQ(announced, 0);
  EXPECT_EQ(reads->gates.size(), 1u);

  int setupNotices = 0;
  QObject::connect(&model, &AppPermissionsModel::setupChanged, [&] { ++setupNotices; });
  model.updateContext({true, true});
  EXPECT_EQ(setupNotices, 1);  // from the stored facts, before any read
  EXPECT_EQ(model.state(AppPermission::localNetwork), State::connected);
  EXPECT_TRUE(model.setup().required.count(AppPermission::remoteLogin));
  EXPECT_EQ(announced, 1);
  ASSERT_EQ(reads->gates.size(), 2u);
  EXPECT_EQ(reads->contexts[1], (AppPermissionContext{true, true}));
  EXPECT_TRUE(model.isRefreshing());

  // A model that does not announce reads all the same.
  AppPermissionsModel quiet(false, GatedReads::read(reads), [this] { ++announced; });
  quiet.updateContext({true, false});
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(reads->gates.size(), 3u);
  for (auto& gate : reads->gates) gate.finish();
  drain();
}

TEST_F(AppPermissionsModelTest, ThePreviewShowsItsFixedFacts) {
  const auto preview = AppPermissionsModel::preview(false);
  EXPECT_TRUE(preview->hasLoaded());
  const std::vector<std::string> rows = {"Setup required", "Setup required", "Connection verified", "Off · Optional",
                                         "On"};
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto state = preview->state(AppPermissionInfo::allCases[i]);
    EXPECT_EQ(AppPermissionSetupStateInfo::titleKey(state), rows[i]) << i;
  }
  EXPECT_TRUE(AppPermissionsModel::preview(true)->setup().complete());
}

}  // namespace
}  // namespace tw
