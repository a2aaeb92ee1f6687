#include "app/power/views/mac_power_settings_panel.hpp"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <memory>
#include <string>
#include <vector>

#include "app/power/mac_power_host_editor.hpp"
#include "app/power/mac_power_settings_view_model.hpp"
#include "app/power/testing_power_host.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_korean_texts.hpp"
#include "app/qml/testing_input.hpp"
#include "app/qml/testing_qml_warnings.hpp"
#include "controller/model/testing_model.hpp"
#include "model/testing_screens.hpp"

namespace tw {
namespace {

using testing::powerSnapshot;
using LoginStatus = platform::LoginItemStatus;

// The page over a central model of two Macs, "mac-a" at this Mac and
// "mac-b" at b@h, with a power model whose records the test writes.
class MacPowerSettingsPanelTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    ModelTest::SetUp();
    QuorvaneModel& model = make();
    model.screens = {testing::makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080}),
                     testing::makeScreen("mac-b", "B1", Frame{1920, 0, 1920, 1080}),
                     testing::makeScreen("mac-c", "C1", Frame{3840, 0, 1920, 1080})};
    model.addresses = {{"mac-a", ""}, {"mac-b", "b@h"}};
    power_ = std::make_unique<testing::RecordingPowerModel>(
        &model, *platform::UserDefaults::suite("com.vesk.Quorvane.test-panel"));
    loader_ = std::make_unique<QmlViewLoader>();
  }
  void TearDown() override {
    page_.reset();
    testing::closeWindow(window_);
    loader_.reset();
    power_.reset();
    ModelTest::TearDown();
  }

  // The page, on screen in a window of its own.
  QQuickItem& show() {
    MacPowerSettingsPanelState::Environment environment;
    environment.clock = &clock_;
    AppPermissionActions::Hooks hooks;
    hooks.openLoginItemsSettings = [this] { ++loginItemsOpened_; };
    environment.actions = hooks;
    auto made = MacPowerSettingsPanel{*power_, *model_, true, environment}.make(*loader_, false);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    page_ = std::move(*made);
    // The window first, so that its activation is over before the page comes.
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(580, 900);
    window_->show();
    drain();
    page_->setParentItem(window_->contentItem());
    page_->setWidth(580);
    drain();
    return *page_;
  }
  MacPowerSettingsPanelState& state() const { return *page_->findChild<MacPowerSettingsPanelState*>(); }
  QQuickItem* find(const QString& name, QQuickItem* from = nullptr) const {
    QQuickItem* root = from ? from : page_.get();
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
      if (QQuickItem* found = find(name, child)) return found;
    return nullptr;
  }
  bool shown(const QString& name) const {
    QQuickItem* item = find(name);
    return item && item->isVisible();
  }
  QString text(const QString& name) const { return find(name)->property("text").toString(); }
  QObject* alert() const {
    for (QObject* each : page_->findChildren<QObject*>()) {
      if (each->objectName() == "alert") return each;
    }
    return nullptr;
  }

  void setHosts(std::vector<MacPowerHost> hosts) { power_->hosts = std::move(hosts); }
  void select(const char* screen) { model_->selection = std::string(screen); }
  std::vector<std::string> readMacPageTexts();
  // The Mac's record with `snapshot` and `error`, as the model would write it.
  static MacPowerHost host(const std::string& address, std::optional<MacPowerSnapshot> snapshot,
                           std::optional<std::string> error = std::nullopt) {
    return MacPowerHost{.address = address, .name = address.empty() ? "Studio" : "Laptop",
                        .snapshot = std::move(snapshot), .error = std::move(error)};
  }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<testing::RecordingPowerModel> power_;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> page_;
  int loginItemsOpened_ = 0;
};

TEST_F(MacPowerSettingsPanelTest, TheSlotShowsWhatIsKnownOfTheSelectedMac) {
  show();
  // No selection.
  EXPECT_EQ(text("title"), "Mac settings");
  EXPECT_TRUE(shown("unavailable"));
  EXPECT_EQ(text("unavailable"), "Unavailable");
  EXPECT_FALSE(shown("hostEditor") || shown("progress"));
  EXPECT_TRUE(shown("preferences"));

  // A display of a Mac the power model does not list: its Mac's name, still unavailable.
  select("mac-c/C1");
  EXPECT_EQ(text("title"), "mac-c");
  EXPECT_TRUE(shown("unavailable"));

  // Listed but not read yet.
  setHosts({host("", std::nullopt), host("b@h", std::nullopt)});
  select("mac-b/B1");
  EXPECT_EQ(text("title"), "Laptop");
  ASSERT_TRUE(shown("progress"));
  EXPECT_EQ(find("progress")->height(), 220);
  EXPECT_FALSE(shown("unavailable") || shown("hostEditor") || shown("hostError"));

  // Failed without a snapshot: the error only.
  setHosts({host("", std::nullopt), host("b@h", std::nullopt, "Could not read Mac settings")});
  EXPECT_FALSE(shown("progress") || shown("unavailable") || shown("hostEditor"));
  ASSERT_TRUE(shown("hostError"));
  EXPECT_EQ(text("hostError"), "Could not read Mac settings");
  EXPECT_EQ(find("hostError")->property("textFormat").toInt(), Qt::PlainText);

  // Read: the editor, enabled.
  setHosts({host("", std::nullopt), host("b@h", powerSnapshot("MB", {"ac"}))});
  drain();
  ASSERT_TRUE(shown("hostEditor"));
  EXPECT_TRUE(find("hostEditor")->isEnabled());
  EXPECT_FALSE(shown("hostError"));
  EXPECT_GT(find("editorSlot")->height(), 200);

  // A later read fails: the older snapshot, disabled, the error below it.
  setHosts({host("", std::nullopt), host("b@h", powerSnapshot("MB", {"ac"}), "Could not read Mac settings")});
  drain();
  ASSERT_TRUE(shown("hostEditor"));
  EXPECT_FALSE(find("hostEditor")->isEnabled());
  EXPECT_TRUE(shown("hostError"));
  QMetaObject::invokeMethod(find("column"), "forceLayout");
  EXPECT_GT(find("hostError")->y(), find("editorSlot")->y() + find("editorSlot")->height());
}

// The slot takes its editor's height without a binding that feeds on itself:
// showing, replacing and hiding the editor of a read Mac gives no warning.
TEST_F(MacPowerSettingsPanelTest, TheEditorTakesItsPlaceWithoutAQmlWarning) {
  testing::QmlWarnings warnings(loader_->engine());
  show();
  setHosts({host("", powerSnapshot("MB", {"ac"})), host("b@h", powerSnapshot("MB", {"ac", "battery"}))});
  select("mac-a/A1");
  drain();
  ASSERT_TRUE(shown("hostEditor"));
  (void)window_->grabWindow();
  select("mac-b/B1");
  drain();
  ASSERT_TRUE(shown("hostEditor"));
  (void)window_->grabWindow();
  select("mac-c/C1");
  drain();
  EXPECT_FALSE(shown("hostEditor"));
  EXPECT_EQ(warnings.texts(), std::vector<std::string>{});
}

// The texts of the page of a read Mac, with its labels, pickers and
// timeline shown, as the language tests read them.
std::vector<std::string> MacPowerSettingsPanelTest::readMacPageTexts() {
  show();
  setHosts({host("", powerSnapshot("MB", {"ac", "battery"})), host("b@h", std::nullopt)});
  select("mac-a/A1");
  drain();
  EXPECT_TRUE(shown("hostEditor"));
  (void)window_->grabWindow();
  drain();
  return testing::visibleTexts(*page_);
}

// In Korean the page of a read Mac shows its labels, pickers and timeline
// from the Korean tables: five minutes of the screen saver read "5분".
TEST_F(MacPowerSettingsPanelTest, ShownInKoreanThePageHoldsNoEnglishKey) {
  ASSERT_TRUE(testing::showsKorean()) << "for the Korean copy of the tests (KoreanWindows.*)";
  const auto texts = readMacPageTexts();
  EXPECT_GT(texts.size(), 8u);
  EXPECT_EQ(testing::textsNotInKorean(texts, {"Studio"}), std::vector<std::string>{});
  const bool fiveMinutes = std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
    return text.find("5분") != std::string::npos;
  });
  EXPECT_TRUE(fiveMinutes) << "the screen saver's 300 seconds";
  testing::saveKoreanPicture(window_->grabWindow(), "mac-settings");
}

TEST_F(MacPowerSettingsPanelTest, ShownInEnglishThePageHoldsNoKorean) {
  ASSERT_TRUE(testing::showsEnglish()) << "for the English copy of the tests (KoreanWindows.*)";
  const auto texts = readMacPageTexts();
  EXPECT_GT(texts.size(), 8u);
  EXPECT_EQ(testing::textsNotInEnglish(texts, {"Studio"}), std::vector<std::string>{});
  testing::saveKoreanPicture(window_->grabWindow(), "mac-settings");
}

TEST_F(MacPowerSettingsPanelTest, TheSourceFollowsTheSelectedMacAndEveryKeyGivesAFreshEditor) {
  setHosts({host("", powerSnapshot("MA", {"ac", "battery"})), host("b@h", powerSnapshot("MB", {"battery", "ups"}))});
  select("mac-a/A1");
  show();
  EXPECT_EQ(state().source(), "ac");
  EXPECT_EQ(state().editorKey(), ":MA:ac");
  MacPowerHostEditor* first = state().editor();
  ASSERT_TRUE(first);

  // The user picks the battery in the editor: a new editor after the event.
  first->view().choosePowerSource(1);
  EXPECT_EQ(state().editor(), first);
  drain();
  EXPECT_EQ(state().source(), "battery");
  EXPECT_EQ(state().editorKey(), ":MA:battery");
  MacPowerHostEditor* second = state().editor();
  EXPECT_NE(second, first);
  EXPECT_EQ(find("hostEditor")->property("item").value<QQuickItem*>()->property("editor").value<QObject*>(), second);

  // Another Mac that lists the battery keeps it; a fresh editor all the same.
  select("mac-b/B1");
  EXPECT_EQ(state().source(), "battery");
  EXPECT_EQ(state().editorKey(), "b@h:MB:battery");
  EXPECT_NE(state().editor(), second);

  // A new read of the same Mac keeps the editor.
  MacPowerHostEditor* third = state().editor();
  setHosts({host("", powerSnapshot("MA", {"ac", "battery"})), host("b@h", powerSnapshot("MB", {"battery", "ups"}))});
  EXPECT_EQ(state().editor(), third);

  // Another machine behind the same address: a fresh editor.
  setHosts({host("", powerSnapshot("MA", {"ac", "battery"})), host("b@h", powerSnapshot("MX", {"battery", "ups"}))});
  EXPECT_EQ(state().editorKey(), "b@h:MX:battery");
  EXPECT_NE(state().editor(), third);

  // A Mac that does not list it: its first source.
  setHosts({host("", powerSnapshot("MA", {"ac", "battery"})), host("b@h", powerSnapshot("MX", {"ups"}))});
  EXPECT_EQ(state().source(), "ups");
  // No sources at all: "ac".
  setHosts({host("", powerSnapshot("MA", {"ac", "battery"})), host("b@h", powerSnapshot("MX", {}))});
  EXPECT_EQ(state().source(), "ac");
  EXPECT_EQ(state().editorKey(), "b@h:MX:ac");

  // No selection: no editor; the source stays.
  model_->selection = std::nullopt;
  EXPECT_EQ(state().editor(), nullptr);
  EXPECT_EQ(state().source(), "ac");
}

TEST_F(MacPowerSettingsPanelTest, ThePreferencesFollowTheModel) {
  const struct {
    LoginStatus status;
    bool controller;
    bool changing;
    bool loginOn;
    bool approval;
    double height;
    bool menuEnabled;
    bool loginEnabled;
  } cases[] = {
      {LoginStatus::requiresApproval, true, false, true, true, 156, true, true},
      {LoginStatus::enabled, true, false, true, false, 124, true, true},
      {LoginStatus::notRegistered, true, true, false, false, 124, true, false},
      {LoginStatus::notFound, false, false, false, false, 124, false, false},
  };
  show();
  for (const auto& c : cases) {
    power_->controllerAllowed = c.controller;
    power_->loginChanging = c.changing;
    power_->setLoginStatus(c.status);
    const auto label = loginItemStatusName(c.status);
    EXPECT_EQ(find("loginToggle")->property("checked").toBool(), c.loginOn) << label;
    EXPECT_EQ(shown("approvalRow"), c.approval) << label;
    EXPECT_EQ(find("preferencesForm")->height(), c.height) << label;
    EXPECT_EQ(find("preferences")->height(), c.height - 40) << label;
    EXPECT_EQ(find("menuBarToggle")->isEnabled(), c.menuEnabled) << label;
    EXPECT_EQ(find("loginToggle")->isEnabled(), c.loginEnabled) << label;
  }
  EXPECT_EQ(find("menuBarRow")->findChild<QQuickItem*>()->property("text").toString(), "Show in Menu Bar");

  power_->setLoginStatus(LoginStatus::requiresApproval);
  EXPECT_EQ(text("approvalButton"), "Open Settings…");
  QMetaObject::invokeMethod(find("approvalButton"), "clicked");
  EXPECT_EQ(loginItemsOpened_, 1);

  power_->menuBarIconVisible = false;
  EXPECT_FALSE(find("menuBarToggle")->property("checked").toBool());
}

TEST_F(MacPowerSettingsPanelTest, TheModelsErrorOpensTheAlertAndClosingItClearsTheError) {
  show();
  QObject* dialog = alert();
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(dialog->property("visible").toBool());
  for (const bool byButton : {true, false}) {
    power_->error = std::string("이 Mac의 로그인 암호를 확인하지 못했습니다.");
    drain();
    ASSERT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(dialog->property("title").toString(), "Could not change Mac settings");
    QObject* message = dialog->property("contentItem").value<QObject*>();
    EXPECT_EQ(message->property("text").toString(), "이 Mac의 로그인 암호를 확인하지 못했습니다.");
    EXPECT_EQ(message->property("textFormat").toInt(), Qt::PlainText);
    if (byButton) {
      QObject* ok = nullptr;
      for (QObject* each : dialog->findChildren<QObject*>()) {
        if (each->objectName() == "alertOK") ok = each;
      }
      ASSERT_TRUE(ok);
      EXPECT_EQ(ok->property("text").toString(), "OK");
      QMetaObject::invokeMethod(ok, "clicked");
    } else {
      QMetaObject::invokeMethod(dialog, "close");
    }
    drain();
    EXPECT_EQ(power_->error.get(), std::nullopt) << byButton;
    EXPECT_FALSE(dialog->property("visible").toBool());
  }
}

TEST_F(MacPowerSettingsPanelTest, ItReadsOnAppearingEveryFiveSecondsAndOnActivationWhileShown) {
  show();
  EXPECT_EQ(power_->refreshes, 1) << "once on appearing";
  advance(std::chrono::seconds(4));
  EXPECT_EQ(power_->refreshes, 1);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(power_->refreshes, 2);
  advance(std::chrono::seconds(5));
  EXPECT_EQ(power_->refreshes, 3);
  Q_EMIT gui_->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(power_->refreshes, 4);
  Q_EMIT gui_->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(power_->refreshes, 4);

  // Hidden: neither ticks nor activations read.
  window_->hide();
  drain();
  advance(std::chrono::seconds(10));
  Q_EMIT gui_->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(power_->refreshes, 4);
  // Shown again: once more on appearing.
  window_->show();
  drain();
  EXPECT_EQ(power_->refreshes, 5);

  // Gone: nothing more.
  page_.reset();
  drain();
  advance(std::chrono::seconds(10));
  Q_EMIT gui_->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(power_->refreshes, 5);
}

}  // namespace
}  // namespace tw
