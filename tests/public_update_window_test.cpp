// The public update sheet as a person opens it: the settings window's
// "Check for Updates…" shows the sheet over the window's own model, which
// asks the test service, reached through the simulated Mac's network
// settings, for the published release.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QVariant>
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/qml/testing_gui_application.hpp"
#include "app/shell/testing_delegate.hpp"
#include "app/shell/views/application_scene.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/mac/services/notification_center.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "tests/stage_release_request.hpp"
#include "tests/test_relay.hpp"
#include "update/public_update_model.hpp"

namespace tw {
namespace {

class PublicUpdateWindowTest : public testing::DelegateTest {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    DelegateTest::SetUp();
    const std::string bus = busFolder_.path().toStdString() + "/bus";
    ASSERT_TRUE(platform::makePrivateDirectory(bus));
    center_ = std::make_unique<platform::DistributedCenter>(bus);
    service_ = std::make_unique<testing::TestRelay>(testing::TestRelay::Certificate::trusted,
                                                    std::vector<std::string>{testing::releaseHost()});
    ASSERT_TRUE(service_->routeMac(home_));
  }
  void TearDown() override {
    scene_.reset();
    macPower_.reset();
    DelegateTest::TearDown();
  }

  // The scene over a model of one screen, with the program's own way of
  // posting in the process.
  ApplicationScene& makeScene() {
    auto& model = makeModel(std::nullopt, /*settingsClient=*/true);
    model.screens = {testing::makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080})};
    auto& delegate = makeDelegate(delegateEnvironment());
    macPower_ = std::make_unique<testing::RecordingPowerSettings>(&model);
    SceneServices services;
    services.center = center_.get();
    services.postInProcess = [](const std::string& name) { platform::NotificationCenter::standard().post(name); };
    scene_ = std::make_unique<ApplicationScene>(model, *macPower_, delegate, application_, 0, "Tarnwick",
                                                std::move(services));
    return *scene_;
  }

  std::unique_ptr<QGuiApplication> gui_;
  QTemporaryDir busFolder_;
  std::unique_ptr<platform::DistributedCenter> center_;
  std::unique_ptr<testing::TestRelay> service_;
  platform::Application application_;
  std::unique_ptr<testing::RecordingPowerSettings> macPower_;
  std::unique_ptr<ApplicationScene> scene_;
};

TEST_F(PublicUpdateWindowTest, CheckForUpdatesShowsTheSheetOverTheWindowsModel) {
  service_->script(testing::releaseHost(), "/v1/updates", testing::TestRelay::json(503, "{}"));
  auto& scene = makeScene();
  auto window = scene.openWindow();
  ASSERT_TRUE(window) << window.error();
  QObject* popup = (*window)->findChild<QObject*>("public-updates-sheet");
  ASSERT_NE(popup, nullptr);
  EXPECT_FALSE(popup->property("visible").toBool());

  // Chosen by its place among the window's commands, as a click on its item.
  QVariant commands;
  ASSERT_TRUE(QMetaObject::invokeMethod(*window, "menuCommands", Q_RETURN_ARG(QVariant, commands)));
  const QVariantList listed = commands.toList();
  const QString title = scene.labels().value("checkForUpdates").toString();
  const auto check = std::find_if(listed.begin(), listed.end(), [&](const QVariant& command) {
    return command.toMap().value("title").toString() == title;
  });
  ASSERT_NE(check, listed.end());
  ASSERT_TRUE(QMetaObject::invokeMethod(*window, "chooseMenuCommand",
                                        Q_ARG(QVariant, int(std::distance(listed.begin(), check)))));
  ASSERT_TRUE(testing::spinUntil([&] { return popup->property("visible").toBool(); }));
  auto* content = popup->findChild<QQuickItem*>("public-updates-content");
  ASSERT_NE(content, nullptr);
  QQuickItem* sheet = content->property("item").value<QQuickItem*>();
  ASSERT_NE(sheet, nullptr);
  auto* model = qobject_cast<PublicUpdateModel*>(sheet->property("model").value<QObject*>());
  ASSERT_NE(model, nullptr) << "the sheet shows the window's own model";

  // The check went to the release service, which has nothing published.
  ASSERT_TRUE(testing::spinUntil([&] { return model->phase() != PublicUpdateModel::Phase::checking; }, 60'000));
  EXPECT_EQ(model->phase(), PublicUpdateModel::Phase::failed);
  EXPECT_EQ(model->message(), "아직 게시된 업데이트가 없습니다.");
  const auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/updates");
  auto* message = sheet->findChild<QQuickItem*>("message");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->property("text").toString().toStdString(), model->message());
}

}  // namespace
}  // namespace tw
