// The settings window's scene: its commands without a window, the delegate's
// `openSettings` and the start-up task, and the window itself drawn
// offscreen over a model of two screens.

#include "app/shell/views/main_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <QKeySequence>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/views/application_scene.hpp"
#include "app/local_mcp/views/local_mcp_setup_model.hpp"
#include "app/remote_mac/views/testing_remote_mac_setup.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "app/qml/testing_korean_texts.hpp"
#include "app/qml/testing_qml_warnings.hpp"
#include "app/shell/testing_delegate.hpp"
#include "bundle/app_text.hpp"
#include "bundle/text_tables.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/mac/services/notification_center.hpp"
#include "platform/runtime/files/private_directory.hpp"

namespace tw {
namespace {

using LocalMCPReply = Expected<json::Json, ControllerTransportError>;

constexpr const char* kAboutCopyright =
    "Copyright © 2026 the makers of Tarnwick. All rights reserved. Tarnwick is a trademark of its makers.";

// Runs the start-up task to its end and then raises `finished`.
QCoro::Task<> startUpUntilFinished(QPointer<QuorvaneDelegate> delegate, QPointer<QuorvaneModel> model,
                                   QPointer<MacPowerSettingsModel> macPower, std::function<void()> openSettings,
                                   std::shared_ptr<bool> finished) {
  auto starting = QuorvaneMainWindow::startUp(delegate, model, macPower, std::move(openSettings));
  co_await starting;
  *finished = true;
}

class ShowCountingMenu : public testing::RecordingMenu {
 public:
  void show() override { ++shows; }
  int shows = 0;
};

class MainWindowTest : public testing::DelegateTest {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    // The tables are the program's, in the language of the Mac it was
    // started on: read before the model's own home takes the place of it.
    (void)TextTables::main();
    DelegateTest::SetUp();
    const std::string bus = busFolder_.path().toStdString() + "/bus";
    ASSERT_TRUE(platform::makePrivateDirectory(bus));
    center_ = std::make_unique<platform::DistributedCenter>(bus);
  }
  void TearDown() override {
    scene_.reset();
    macPower_.reset();
    // A sheet the scene closed goes on a later turn of the loop, which a test
    // that ends at once never gives it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    DelegateTest::TearDown();
  }

  // The delegate, with a status menu that counts how often it was shown.
  QuorvaneDelegate& countingDelegate() {
    auto given = delegateEnvironment();
    given.makeMonitorMenu = [this](bool) {
      ++menusMade_;
      auto made = std::make_unique<ShowCountingMenu>();
      shownMenu_ = made.get();
      return made;
    };
    return makeDelegate(std::move(given));
  }

  // A scene over a model of two screens; the local MCP broker answers with
  // `reply`, and the other services record what they were asked.
  ApplicationScene& makeScene(bool settingsClient = false, int macSectionRequest = 0) {
    auto& model = makeModel(std::nullopt, settingsClient);
    model.screens = {testing::makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080}),
                     testing::makeScreen("mac-a", "A2", Frame{1920, 0, 1920, 1080})};
    auto& delegate = countingDelegate();
    macPower_ = std::make_unique<testing::RecordingPowerSettings>(&model);
    SceneServices services;
    services.localMCP = [this](json::Json request) -> QCoro::Task<LocalMCPReply> {
      localMCPRequests_.push_back(request);
      co_return localMCPReply_;
    };
    services.showControls = [this] { ++controlsShown_; };
    services.showPermissions = [this] { ++permissionsShown_; };
    services.center = center_.get();
    services.postInProcess = [this](const std::string& name) { postedInProcess_.push_back(name); };
    services.bundle = aboutBundle_;
    services.remoteSetup = [this](std::function<void()> dismiss) {
      RemoteMacSetupModel::Services setup;
      setup.run = remoteSetupChild_.run();
      setup.signIn = std::make_shared<testing::FakeRemoteSetupSignIn>();
      setup.dismiss = std::move(dismiss);
      return setup;
    };
    scene_ = std::make_unique<ApplicationScene>(model, *macPower_, delegate, application_, macSectionRequest,
                                                "Tarnwick", std::move(services));
    return *scene_;
  }

  std::unique_ptr<QGuiApplication> gui_;
  // What the About panel tells of: a version with its build, and a
  // copyright line longer than the panel is wide.
  AppBundle aboutBundle_{"/Applications/Tarnwick.app",
                         {{"CFBundleShortVersionString", std::string("0.1.0")},
                          {"CFBundleVersion", std::string("1")},
                          {"NSHumanReadableCopyright",
                           std::string(kAboutCopyright)}}};
  QTemporaryDir busFolder_;
  std::unique_ptr<platform::DistributedCenter> center_;
  platform::Application application_;
  std::unique_ptr<testing::RecordingPowerSettings> macPower_;
  std::unique_ptr<ApplicationScene> scene_;
  LocalMCPReply localMCPReply_ = json::Json::object();
  std::vector<json::Json> localMCPRequests_;
  int controlsShown_ = 0;
  int permissionsShown_ = 0;
  std::vector<std::string> postedInProcess_;
  ShowCountingMenu* shownMenu_ = nullptr;
  testing::ScriptedRemoteSetupChild remoteSetupChild_;
};

TEST_F(MainWindowTest, MenuCommandsWorkWithoutAWindow) {
  auto& scene = makeScene(/*settingsClient=*/false, /*macSectionRequest=*/1);
  int requests = 0;
  QObject::connect(&scene, &ApplicationScene::macSectionRequestChanged, [&] { ++requests; });
  scene.requestMacSection();
  scene.requestMacSection();
  EXPECT_EQ(scene.macSectionRequest(), 3) << "each request changes the counter, from its start value";
  EXPECT_EQ(requests, 2);

  scene.checkForUpdates();
  EXPECT_EQ(postedInProcess_, std::vector<std::string>{"com.vesk.Quorvane.showPublicUpdates"});
  scene.showPermissions();
  EXPECT_EQ(permissionsShown_, 1);
  scene.showRemoteSetup();
  EXPECT_TRUE(scene.showingRemoteSetup());
  EXPECT_EQ(scene.labels().value("about").toString(), "About Tarnwick");
}

TEST_F(MainWindowTest, LocalMCPBeginPresentsTheApprovalOnlyForAWholeReply) {
  struct Case {
    const char* name;
    LocalMCPReply reply;
    std::optional<LocalMCPPresentation> shown;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases{
      {"whole reply", json::Json::parse(R"({"managementId":"M-1","tools":["screens","arrange"]})"),
       LocalMCPPresentation{"M-1", {"screens", "arrange"}}, std::nullopt},
      {"no tools", json::Json::parse(R"({"managementId":"M-1"})"), std::nullopt, std::nullopt},
      {"tool not a text", json::Json::parse(R"({"managementId":"M-1","tools":["a",1]})"), std::nullopt, std::nullopt},
      {"id not a text", json::Json::parse(R"({"managementId":7,"tools":[]})"), std::nullopt, std::nullopt},
      {"request failed", Unexpected{ControllerTransportError(QuorvaneError("no controller"))}, std::nullopt,
       std::string("로컬 MCP 승인 화면을 준비하지 못했습니다.")},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    auto& scene = makeScene(/*settingsClient=*/true);
    localMCPRequests_.clear();
    localMCPReply_ = item.reply;
    scene.beginLocalMCP();
    drain();
    ASSERT_EQ(localMCPRequests_.size(), item.shown ? 2u : 1u);
    EXPECT_EQ(localMCPRequests_[0], json::Json::parse(R"({"action":"begin"})"));
    // A presented sheet keeps its lease alive from the start.
    if (item.shown) {
      EXPECT_EQ(localMCPRequests_[1], json::Json::parse(R"({"action":"pulse","managementId":"M-1"})"));
    }
    EXPECT_EQ(scene.localMCPPresentation(), item.shown);
    EXPECT_EQ(scene.model().error.get(), item.error);
  }
}

TEST_F(MainWindowTest, TheApprovalSheetsModelLivesWhileItIsShownAndEndsItsLeaseWhenItGoes) {
  auto& scene = makeScene(/*settingsClient=*/true);
  EXPECT_EQ(scene.localMCPSetup(), nullptr);
  scene.setLocalMCPPresentation(LocalMCPPresentation{"M-1", {"twk_status"}});
  const QPointer<LocalMCPSetupModel> setup = scene.localMCPSetup();
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(setup->state().activeManagementID, "M-1");
  EXPECT_EQ(setup->state().tools, std::vector<std::string>{"twk_status"});
  scene.setLocalMCPPresentation(LocalMCPPresentation{"M-1", {"twk_status"}});
  EXPECT_EQ(scene.localMCPSetup(), setup.data()) << "the same approval keeps its sheet";

  localMCPRequests_.clear();
  setup->finish();  // "취소"
  drain();
  EXPECT_FALSE(scene.localMCPPresentation()) << "the sheet dismissed itself";
  EXPECT_EQ(scene.localMCPSetup(), nullptr);
  const auto end = json::Json::parse(R"({"action":"end","managementId":"M-1"})");
  EXPECT_EQ(localMCPRequests_, (std::vector<json::Json>{end, end})) << "from finish, then as it left";
  // It goes once the loop deletes what was left for it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(setup);
}

TEST_F(MainWindowTest, EachOpeningOfTheRemoteSetupSheetStartsFromItsFirstState) {
  auto& scene = makeScene(/*settingsClient=*/true);
  EXPECT_EQ(scene.remoteSetup(), nullptr);
  scene.showRemoteSetup();
  const QPointer<RemoteMacSetupModel> first = scene.remoteSetup();
  ASSERT_NE(first, nullptr);
  first->setCardText("pasted");
  first->close();  // "닫기"
  EXPECT_FALSE(scene.showingRemoteSetup()) << "the sheet dismissed itself";
  EXPECT_EQ(scene.remoteSetup(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(first) << "closing discards the sheet's state";

  scene.showRemoteSetup();
  ASSERT_NE(scene.remoteSetup(), nullptr);
  EXPECT_EQ(scene.remoteSetup()->state().card, "");
  EXPECT_TRUE(scene.remoteSetup()->state().display);
  // A disable started here runs the scene's own launcher.
  scene.remoteSetup()->disable();
  drain();
  EXPECT_EQ(remoteSetupChild_.count("--remote-disable"), 1u);
  scene.setShowingRemoteSetup(false);
  EXPECT_EQ(scene.remoteSetup(), nullptr);
}

TEST_F(MainWindowTest, TheQuitNotificationClosesTheApprovalSheet) {
  auto& scene = makeScene(/*settingsClient=*/true);
  platform::DistributedCenter& center = *center_;
  ASSERT_TRUE(scene.closeSheetsOnQuit(center, "com.vesk.Quorvane.quit"));
  scene.setLocalMCPPresentation(LocalMCPPresentation{"M-1", {"screens"}});
  ASSERT_TRUE(center.post("com.vesk.Quorvane.other"));
  drain();
  EXPECT_TRUE(scene.localMCPPresentation());
  ASSERT_TRUE(center.post("com.vesk.Quorvane.quit"));
  EXPECT_TRUE(testing::spinUntil([&] { return !scene.localMCPPresentation(); }));
}

TEST_F(MainWindowTest, BrightnessAndVolumeAsksTheAgentInASettingsClientAndTheOwnMenuOtherwise) {
  {
    auto& scene = makeScene(/*settingsClient=*/true);
    scene.showBrightnessAndVolume();
    drain();
    EXPECT_EQ(controlsShown_, 1);
    EXPECT_EQ(shownMenu_, nullptr) << "the settings process shows no menu of its own";
  }
  controlsShown_ = 0;
  auto& scene = makeScene(/*settingsClient=*/false);
  scene.showBrightnessAndVolume();
  drain();
  EXPECT_EQ(controlsShown_, 0) << "without a status menu nothing happens";
  scene.delegate().installMonitorMenu(scene.model());
  ASSERT_NE(shownMenu_, nullptr);
  scene.showBrightnessAndVolume();
  EXPECT_EQ(shownMenu_->shows, 0) << "the menu shows on the next turn of the main queue";
  drain();
  EXPECT_EQ(shownMenu_->shows, 1);
  EXPECT_EQ(controlsShown_, 0);
}

TEST_F(MainWindowTest, OpenSettingsBringsATitledWindowForwardOrOpensOne) {
  platform::Application application;
  int opened = 0;
  const auto openSettings = QuorvaneMainWindow::openSettingsAction(application, [&] { ++opened; });

  application.addWindow({.visible = true, .canBecomeMain = true, .panel = true, .titled = true});
  application.addWindow({.visible = true, .canBecomeMain = false, .titled = true});
  openSettings();
  EXPECT_EQ(opened, 1) << "a panel and a window that cannot become main are no settings windows";
  EXPECT_TRUE(application.active());

  const int settings = application.addWindow({.visible = false, .canBecomeMain = true, .titled = true});
  openSettings();
  EXPECT_EQ(opened, 1) << "the settings window is brought forward, none is made";
  EXPECT_EQ(application.windows().front().id, settings);
  EXPECT_TRUE(application.windows().front().visible);
}

TEST_F(MainWindowTest, TheStartUpTaskWiresTheDelegateOnceEachTimeTheWindowShows) {
  for (const bool settingsClient : {false, true}) {
    SCOPED_TRACE(settingsClient ? "settings client" : "controller");
    auto& scene = makeScene(settingsClient);
    menusMade_ = 0;
    int openings = 0;
    for (int shown = 1; shown <= 2; ++shown) {
      auto finished = std::make_shared<bool>(false);
      startUpUntilFinished(&scene.delegate(), &scene.model(), &scene.macPower(), [&openings] { ++openings; },
                           finished);
      ASSERT_TRUE(testing::spinUntil([&] { return *finished; }));
      EXPECT_EQ(scene.delegate().model(), &scene.model());
      EXPECT_EQ(scene.delegate().macPowerSettings.data(), &scene.macPower());
      EXPECT_TRUE(scene.macPower().canStartOperation) << "the power settings are wired";
      EXPECT_EQ(menusMade_, settingsClient ? 0 : 1) << "the status menu lives in the controller, made once";
      EXPECT_EQ(displaySettings_->forcedRefreshes, shown);
      EXPECT_EQ(routing_->closes, shown);
    }
    scene.delegate().openSettings();
    EXPECT_EQ(openings, 1) << "the delegate's openSettings is the window's";
  }
}

class MainWindowViewTest : public MainWindowTest {
 protected:
  QQuickWindow* openWindow(ApplicationScene& scene) {
    auto window = scene.openWindow();
    if (!window) {
      ADD_FAILURE() << window.error();
      return nullptr;
    }
    return *window;
  }
  static QQuickItem* part(QQuickWindow& window, const char* name) {
    return window.findChild<QQuickItem*>(name);
  }
  void expectEveryOpeningReads(
      const std::function<std::vector<std::string>(const std::vector<std::string>&)>& foreign);
};

TEST_F(MainWindowViewTest, TheWindowShowsTheDisplaysAndTheMacSectionAt580By700) {
  auto& scene = makeScene(/*settingsClient=*/true);
  QQuickWindow* window = openWindow(scene);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->title(), "Tarnwick");
  EXPECT_EQ(window->width(), 580);
  EXPECT_EQ(window->height(), 700);
  EXPECT_EQ(window->minimumWidth(), window->maximumWidth()) << "the content decides the width";
  ASSERT_EQ(application_.windows().size(), 1u);
  EXPECT_TRUE(application_.windows()[0].visible && application_.windows()[0].titled);

  QImage image = window->grabWindow();
  image.setDevicePixelRatio(1);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(580, 700));
  EXPECT_GT(testing::distinctColours(image), 1);
  // Both sections lie inside the picture, each with something drawn.
  for (const char* name : {"displays-section", "mac-power-settings"}) {
    SCOPED_TRACE(name);
    QQuickItem* section = part(*window, name);
    ASSERT_NE(section, nullptr);
    const QRectF area = section->mapRectToScene(QRectF(0, 0, section->width(), section->height()));
    ASSERT_GT(area.height(), 20);
    ASSERT_LT(area.top() + 20, 700) << "the section starts inside the window";
    const QRect inside = area.toAlignedRect().intersected(image.rect());
    EXPECT_GT(testing::distinctColours(image.copy(inside)), 1);
  }
  // The editor's display settings show the display rotation row as their
  // rotation control.
  QQuickItem* rotation = part(*window, "display-rotation");
  ASSERT_NE(rotation, nullptr);
  ASSERT_NE(rotation->parentItem(), nullptr);
  EXPECT_EQ(rotation->parentItem()->objectName(), "rotationSlot");
  EXPECT_TRUE(part(*window, "panelSlot")->isAncestorOf(rotation));
  EXPECT_TRUE(part(*window, "displays-section")->isAncestorOf(rotation));
  EXPECT_EQ(rotation->findChild<QQuickItem*>("rotation-label")->property("text").toString(), "Display Rotation");
  const auto png = OffscreenRendering::pngBytes(image);
  EXPECT_FALSE(png.isEmpty());
}

// A person who opens the window, meets the display-off alert with a short or
// a long message and closes both reads no warning of the views: the alert's
// size does not go round between its message's width and its own.
TEST_F(MainWindowViewTest, TheWindowAndItsAlertGiveNoQmlWarning) {
  auto& scene = makeScene(/*settingsClient=*/true);
  QQuickWindow* window = openWindow(scene);
  ASSERT_NE(window, nullptr);
  testing::QmlWarnings warnings(*qmlEngine(window));
  (void)window->grabWindow();
  auto* alert = window->findChild<QObject*>("display-sleep-alert");
  ASSERT_NE(alert, nullptr);
  for (const char* message : {"화면을 끄지 못했습니다.",
                              "화면을 끄지 못했습니다. 디스플레이의 연결을 확인하고 잠시 후 다시 시도해 주세요. "
                              "다른 Mac의 디스플레이는 그 Mac이 깨어 있을 때만 끌 수 있습니다."}) {
    SCOPED_TRACE(message);
    scene.model().displaySleepError = std::optional<std::string>(message);
    ASSERT_TRUE(alert->property("visible").toBool());
    (void)window->grabWindow();
    ASSERT_TRUE(QMetaObject::invokeMethod(alert, "close"));
    ASSERT_TRUE(testing::spinUntil([&] { return !scene.model().displaySleepError->has_value(); }));
  }
  window->close();
  drain();
  EXPECT_EQ(warnings.texts(), std::vector<std::string>{});
}

// The window's making starts the desk's read and its show goes on from it:
// one read per show, the first one included, and one status menu.
TEST_F(MainWindowViewTest, EachShowOfTheWindowReadsTheDeskOnce) {
  auto& scene = makeScene(/*settingsClient=*/false);
  menusMade_ = 0;
  const int64_t revision = scene.model().revision;
  QQuickWindow* window = openWindow(scene);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(scene.delegate().model(), &scene.model());
  ASSERT_TRUE(testing::spinUntil([&] { return displaySettings_->forcedRefreshes >= 1; }));
  for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
  EXPECT_EQ(displaySettings_->forcedRefreshes, 1);
  EXPECT_EQ(scene.model().revision, revision + 1) << "the show took up the read its making started";
  EXPECT_EQ(routing_->closes, 1);

  window->hide();
  window->show();
  ASSERT_TRUE(testing::spinUntil([&] { return displaySettings_->forcedRefreshes >= 2; }));
  for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
  EXPECT_EQ(displaySettings_->forcedRefreshes, 2);
  EXPECT_EQ(scene.model().revision, revision + 2) << "a later show reads the desk again, once";
  EXPECT_EQ(menusMade_, 1);
}

// In Korean the settings window, with its canvas, display panel and Mac
// section, shows the Korean tables' texts and the displays' and Macs' own
// names, nothing else.
TEST_F(MainWindowViewTest, ShownInKoreanTheWindowHoldsNoEnglishKey) {
  ASSERT_TRUE(testing::showsKorean()) << "for the Korean copy of the tests (KoreanWindows.*)";
  auto& scene = makeScene(/*settingsClient=*/true);
  QQuickWindow* window = openWindow(scene);
  ASSERT_NE(window, nullptr);
  QImage image = window->grabWindow();
  const auto texts = testing::visibleTexts(*window);
  EXPECT_GT(texts.size(), 5u);
  EXPECT_EQ(testing::textsNotInKorean(texts, {"A1", "A2", "mac-a", "Tarnwick"}), std::vector<std::string>{});
  testing::saveKoreanPicture(image, "settings-window");
}

// What a person opens from the settings window, one after another: the
// window itself, its menus, the About box, the display-off alert, the local
// MCP approval sheet, the remote connection sheet (also with the message a
// failed disable leaves) and the external MCP sheet over it. `foreign` gives
// the texts that do not read in the Mac's language.
void MainWindowViewTest::expectEveryOpeningReads(
    const std::function<std::vector<std::string>(const std::vector<std::string>&)>& foreign) {
  auto& scene = makeScene(/*settingsClient=*/true);
  QQuickWindow* window = openWindow(scene);
  ASSERT_NE(window, nullptr);
  const auto expectShown = [&](const std::string& where) {
    SCOPED_TRACE(where);
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    const auto texts = testing::visibleTexts(*window);
    EXPECT_GT(texts.size(), 3u);
    EXPECT_EQ(foreign(texts), std::vector<std::string>{});
    testing::saveKoreanPicture(window->grabWindow(), where);
  };
  expectShown("settings-window");
  QVariant titles;
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "menuItemTitles", Q_RETURN_ARG(QVariant, titles)));
  std::vector<std::string> menu;
  for (const auto& title : titles.toStringList()) menu.push_back(title.toStdString());
  EXPECT_EQ(foreign(menu), std::vector<std::string>{});

  scene.showAbout();
  expectShown("about");
  scene.setShowingAbout(false);

  scene.model().displaySleepError = std::optional<std::string>("화면 끄기 요청이 진행 중입니다.");
  expectShown("display-off-alert");
  scene.clearDisplaySleepError();

  scene.setLocalMCPPresentation(LocalMCPPresentation{"M-1", {"twk_status", "twk_layout", "twk_layout_configure"}});
  expectShown("local-mcp-sheet");
  scene.dismissLocalMCP();

  scene.showRemoteSetup();
  ASSERT_NE(scene.remoteSetup(), nullptr);
  expectShown("remote-sheet");
  // A failed disable leaves its Korean message in the sheet's state.
  scene.remoteSetup()->disable();
  drain();
  ASSERT_TRUE(scene.remoteSetup()->hasMessage());
  expectShown("remote-sheet-message");
  scene.remoteSetup()->showExternalEnrollment();
  expectShown("external-mcp-sheet");
  scene.setShowingRemoteSetup(false);
}

// In English none of it holds a Korean text but names: the Korean keys and
// the Korean messages that the models keep come through their English
// entries.
TEST_F(MainWindowViewTest, ShownInEnglishNoWindowMenuOrSheetHoldsKorean) {
  ASSERT_TRUE(testing::showsEnglish()) << "for the English copy of the tests (KoreanWindows.*)";
  expectEveryOpeningReads([](const std::vector<std::string>& texts) {
    return testing::textsNotInEnglish(texts, {kAboutCopyright, "A1", "A2", "mac-a", "Tarnwick"});
  });
}

// In Korean none of it holds an English key, the buttons the platform would
// title itself among them; the Latin words are names and those the Korean
// texts write themselves.
TEST_F(MainWindowViewTest, ShownInKoreanNoMenuAboutBoxOrSheetHoldsAnEnglishKey) {
  ASSERT_TRUE(testing::showsKorean()) << "for the Korean copy of the tests (KoreanWindows.*)";
  expectEveryOpeningReads([](const std::vector<std::string>& texts) {
    // The bundle's copyright line is the bundle's own.
    return testing::textsNotInKorean(texts, {kAboutCopyright, "A1", "A2", "mac-a", "Tarnwick", "iPhone", "MCP"});
  });
}

// The sheets of the window at its default size: each hangs from the top of
// the content, under the menu bar, never reaches past the bottom edge, and
// keeps every button it shows whole inside it, each with room on both sides
// of its title; a sheet over a sheet covers the lower one whole.
TEST_F(MainWindowViewTest, TheSheetsHangUnderTheMenuBarAndFitTheWindowShownInKoreanAndEnglish) {
  auto& scene = makeScene(/*settingsClient=*/true);
  QQuickWindow* window = openWindow(scene);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->size(), QSize(580, 700));
  QQuickItem* menuBar = part(*window, "application-menu-bar");
  ASSERT_NE(menuBar, nullptr);
  const double top = menuBar->mapRectToScene(QRectF(0, 0, menuBar->width(), menuBar->height())).bottom();
  // Where a shown sheet lies in the window, by its content.
  const auto areaOf = [&](const char* name) -> std::optional<QRectF> {
    QObject* sheet = window->findChild<QObject*>(name);
    if (!sheet || !sheet->property("visible").toBool()) return std::nullopt;
    auto* content = sheet->property("contentItem").value<QQuickItem*>();
    if (!content) return std::nullopt;
    return content->mapRectToScene(QRectF(0, 0, content->width(), content->height()));
  };
  const auto checkSheet = [&](const char* name) {
    SCOPED_TRACE(name);
    (void)window->grabWindow();
    drain();
    const auto area = areaOf(name);
    ASSERT_TRUE(area) << "not shown";
    EXPECT_NEAR(area->top(), top, 0.5) << "it hangs from the top of the content";
    EXPECT_LE(area->bottom(), 700.5);
    EXPECT_NEAR(area->center().x(), 290, 1);
    auto* content = window->findChild<QObject*>(name)->property("contentItem").value<QQuickItem*>();
    std::vector<QQuickItem*> shown;
    const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
      if (!item->isVisible()) return;
      if (item->inherits("QQuickButton")) shown.push_back(item);
      for (QQuickItem* child : item->childItems()) collect(child);
    };
    collect(content);
    int buttons = 0;
    for (QQuickItem* button : shown) {
      ++buttons;
      const QString title = button->property("text").toString();
      const QRectF place = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
      // Buttons of a scrolled part may lie below the fold; those of the
      // bottom row may not, nor reach into the sheet's margin.
      if (button->objectName() == "close" || button->objectName() == "cancel" || button->objectName() == "pair" ||
          button->objectName() == "disable" || button->objectName() == "approve") {
        EXPECT_TRUE(area->adjusted(20, 20, -20, -20).contains(place)) << title.toStdString() << " at " << place.left() << ".." << place.right() << " of " << area->left() << ".." << area->right();
      }
      auto* label = button->property("contentItem").value<QQuickItem*>();
      ASSERT_NE(label, nullptr);
      EXPECT_GE(button->width() - label->implicitWidth(), 16) << title.toStdString() << " fills its button";
    }
    EXPECT_GT(buttons, 0);
  };

  scene.showAbout();
  ASSERT_TRUE(testing::spinUntil([&] { return areaOf("about-panel").has_value(); }));
  checkSheet("about-panel");
  scene.setShowingAbout(false);
  ASSERT_TRUE(testing::spinUntil([&] { return !areaOf("about-panel").has_value(); }));

  scene.setLocalMCPPresentation(LocalMCPPresentation{"M-1", {"screens"}});
  ASSERT_TRUE(testing::spinUntil([&] { return areaOf("local-mcp-sheet").has_value(); }));
  checkSheet("local-mcp-sheet");
  scene.dismissLocalMCP();

  scene.showRemoteSetup();
  ASSERT_TRUE(testing::spinUntil([&] { return areaOf("remote-setup-sheet").has_value(); }));
  checkSheet("remote-setup-sheet");
  const QRectF lower = *areaOf("remote-setup-sheet");
  scene.remoteSetup()->showExternalEnrollment();
  ASSERT_TRUE(testing::spinUntil([&] { return areaOf("external-enrollment-sheet").has_value(); }));
  checkSheet("external-enrollment-sheet");
  const QRectF upper = *areaOf("external-enrollment-sheet");
  EXPECT_TRUE(upper.adjusted(-0.5, -0.5, 0.5, 0.5).contains(lower)) << "the lower sheet shows beside the upper";
  scene.setShowingRemoteSetup(false);
}

// The About panel tells the application's name, its version with the build
// number and the bundle's copyright line, one under another, each whole
// inside the panel (a line too long for it wraps), then its button; the
// button, Return or Escape close it.
TEST_F(MainWindowViewTest, TheAboutPanelTellsNameVersionAndCopyrightWholeShownInKoreanAndEnglish) {
  auto& scene = makeScene(/*settingsClient=*/true);
  QQuickWindow* window = openWindow(scene);
  ASSERT_NE(window, nullptr);
  QObject* panel = window->findChild<QObject*>("about-panel");
  ASSERT_NE(panel, nullptr);
  const auto opened = [&] {
    scene.showAbout();
    return testing::spinUntil([&] { return panel->property("opened").toBool(); });
  };
  ASSERT_TRUE(opened());
  (void)window->grabWindow();
  drain();
  auto* content = panel->property("contentItem").value<QQuickItem*>();
  ASSERT_NE(content, nullptr);
  const QRectF area = content->mapRectToScene(QRectF(0, 0, content->width(), content->height()));
  const struct {
    const char* name;
    std::string text;
  } lines[] = {{"about-name", "Tarnwick"},
               {"about-version", AppText::format("Version %@ (%@)", {std::string("0.1.0"), std::string("1")})},
               {"about-copyright", kAboutCopyright},
               {"close", AppText::string("Close")}};
  double below = area.top();
  for (const auto& line : lines) {
    SCOPED_TRACE(line.name);
    auto* item = panel->findChild<QQuickItem*>(line.name);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isVisible());
    EXPECT_EQ(item->property("text").toString().toStdString(), line.text);
    const QRectF place = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    EXPECT_TRUE(area.adjusted(20, 20, -20, -20).contains(place))
        << place.left() << ".." << place.right() << " of " << area.left() << ".." << area.right();
    EXPECT_GE(place.top(), below - 0.5) << "one under another";
    below = place.bottom();
    if (!item->inherits("QQuickText")) continue;
    EXPECT_FALSE(item->property("truncated").toBool());
    EXPECT_LE(item->property("contentWidth").toDouble(), item->width() + 0.5);
    EXPECT_LE(item->property("contentHeight").toDouble(), item->height() + 0.5);
  }
  EXPECT_GT(panel->findChild<QQuickItem*>("about-copyright")->property("lineCount").toInt(), 1)
      << "the long line wraps in the panel's width";
  testing::saveKoreanPicture(window->grabWindow(), "about-panel");

  QMetaObject::invokeMethod(panel->findChild<QObject*>("close"), "clicked");
  EXPECT_TRUE(testing::spinUntil([&] { return !scene.showingAbout(); }));
  for (const int key : {int(Qt::Key_Return), int(Qt::Key_Escape)}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(opened());
    testing::pressKey(*window, key);
    EXPECT_TRUE(testing::spinUntil([&] { return !scene.showingAbout(); }));
  }
}

// A menu entry shows the keys that choose it, as the platform writes them:
// the Mac settings and quitting, and no other.
TEST_F(MainWindowViewTest, MenuEntriesShowTheKeysThatChooseThem) {
  auto& scene = makeScene(/*settingsClient=*/true);
  QQuickWindow* window = openWindow(scene);
  ASSERT_NE(window, nullptr);
  // Quitting takes the platform's own keys, which a platform without key
  // bindings (the offscreen one) leaves empty.
  const QString macSettings = scene.labels().value("macSettings").toString();
  const std::map<QString, QString> expected = {
      {macSettings, QKeySequence("Ctrl+,").toString(QKeySequence::NativeText)},
      {scene.labels().value("quit").toString(), QKeySequence(QKeySequence::Quit).toString(QKeySequence::NativeText)}};
  QVariant commands;
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "menuCommands", Q_RETURN_ARG(QVariant, commands)));
  const QVariantList listed = commands.toList();
  EXPECT_EQ(listed.size(), 8);
  for (const QVariant& command : listed) {
    const QString title = command.toMap().value("title").toString();
    const auto found = expected.find(title);
    const QString keys = found == expected.end() ? QString() : found->second;
    EXPECT_EQ(command.toMap().value("keys").toString(), keys) << title.toStdString();
    if (title == macSettings) EXPECT_FALSE(keys.isEmpty());
  }
}

// Run in the English copy of the tests, it proves that the copy's tables
// are the English ones.
TEST(WindowsInEnglish, TheTablesOfTheRunAreEnglish) {
  ASSERT_TRUE(TextTables::main().language.starts_with("en")) << "for the English copy of the tests (KoreanWindows.*)";
  EXPECT_EQ(TextTables::main().lookup(TextTables::Table::messages, "이 Mac"), "This Mac");
}

TEST_F(MainWindowViewTest, TheMenusOpenNoNewWindowAndTheSheetsFollowTheScene) {
  auto& scene = makeScene(/*settingsClient=*/true);
  QQuickWindow* window = openWindow(scene);
  ASSERT_NE(window, nullptr);
  QVariant titles;
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "menuItemTitles", Q_RETURN_ARG(QVariant, titles)));
  const QStringList all = titles.toStringList();
  EXPECT_TRUE(all.contains("Mac settings…"));
  EXPECT_TRUE(all.contains("로컬 MCP 연결…"));
  for (const auto& title : all) EXPECT_FALSE(title.startsWith("New")) << title.toStdString();

  // Chosen by its place among the commands, as from outside the window, a
  // command does what a click on its item does.
  QVariant commands;
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "menuCommands", Q_RETURN_ARG(QVariant, commands)));
  const QVariantList listed = commands.toList();
  const auto local = std::find_if(listed.begin(), listed.end(), [](const QVariant& command) {
    return command.toMap().value("title").toString() == "로컬 MCP 연결…";
  });
  ASSERT_NE(local, listed.end());
  EXPECT_TRUE(local->toMap().value("enabled").toBool());
  localMCPRequests_.clear();
  ASSERT_TRUE(QMetaObject::invokeMethod(window, "chooseMenuCommand",
                                        Q_ARG(QVariant, int(std::distance(listed.begin(), local)))));
  EXPECT_TRUE(testing::spinUntil([&] { return !localMCPRequests_.empty(); }));
  EXPECT_EQ(localMCPRequests_.front(), json::Json::parse(R"({"action":"begin"})"));

  auto* sheet = window->findChild<QObject*>("local-mcp-sheet");
  ASSERT_NE(sheet, nullptr);
  scene.setLocalMCPPresentation(LocalMCPPresentation{"M-1", {"screens"}});
  EXPECT_TRUE(sheet->property("visible").toBool());
  scene.dismissLocalMCP();
  EXPECT_FALSE(sheet->property("visible").toBool());

  // The alert shows the model's display-off error; closing it clears it.
  auto* alert = window->findChild<QObject*>("display-sleep-alert");
  ASSERT_NE(alert, nullptr);
  scene.model().displaySleepError = std::optional<std::string>("화면을 끄지 못했습니다.");
  EXPECT_TRUE(alert->property("visible").toBool());
  EXPECT_EQ(scene.displaySleepErrorMessage().toStdString(), AppText::message("화면을 끄지 못했습니다."));
  ASSERT_TRUE(QMetaObject::invokeMethod(alert, "close"));
  EXPECT_TRUE(testing::spinUntil([&] { return !scene.model().displaySleepError->has_value(); }));

  // Two windows of the group would be two settings windows: openSettings
  // brings the one there is forward, also after it was closed.
  // The close waits for the model's preparation.
  window->close();
  EXPECT_TRUE(testing::spinUntil([&] { return !window->isVisible(); }));
  EXPECT_FALSE(application_.windows()[0].visible);
  scene.openSettings();
  EXPECT_EQ(scene.windows().size(), 1u);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(application_.windows()[0].visible);
}

}  // namespace
}  // namespace tw
