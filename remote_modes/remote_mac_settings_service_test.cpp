#include "remote_modes/remote_mac_settings_service.hpp"

#include <gtest/gtest.h>

#include "remote_modes/testing_remote_settings.hpp"

namespace tw {
namespace {

using testing::RemoteSettingsTest;

class RemoteMacSettingsServiceTest : public RemoteSettingsTest {};

TEST_F(RemoteMacSettingsServiceTest, TheDisplaySettingsReadThePreferencesInForceThroughIt) {
  storeProfile(
      R"("aliases":{},"textSizePreferences":{"targetMMPerPoint":0.3,"individualDisplayIDs":[],"individualModeKeys":{}})");
  RemoteMacSettingsService::installSavedPreferences(model());
  const auto saved = model().displaySettings().savedPreferences({});
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->targetMMPerPoint, 0.3);

  // The profile file no longer decodes: the desk store's failure, passed on.
  storeProfile(R"("aliases":7)");
  EXPECT_FALSE(model().displaySettings().savedPreferences({}));
}

TEST_F(RemoteMacSettingsServiceTest, TheDispatcherReachesTheExecutorWithTheEnvironmentItWasMadeWith) {
  bool wrote = false;
  const RemoteMacSettingsService service(environment([&](RemoteMacSettings::Write) -> QCoro::Task<Outcome> {
    wrote = true;
    co_return Result{};
  }));
  EXPECT_TRUE(service.local(model()));
  EXPECT_TRUE(service.available(model(), std::nullopt, std::string("setLayout")));
  const auto given = context();
  auto done = start(service.execute(command("setLayout"), QPointer<QuorvaneModel>(&model()), given, permit(given),
                                    directory_, std::nullopt, {}, execution(), {}));
  ASSERT_TRUE(finish(done, std::chrono::milliseconds(100)));
  EXPECT_TRUE(**done);
  EXPECT_TRUE(wrote);
}

}  // namespace
}  // namespace tw
