#include "app/shell/views/tarnwick_view.hpp"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/permissions/app_permissions_model.hpp"
#include "app/power/mac_power_settings_model.hpp"
#include "update/public_update_model.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_glyphs.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/mac/services/notification_center.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

using testing::spinUntil;
using Phase = PublicUpdateModel::Phase;

// What the permissions read finds: everything set up, or the agent's
// Accessibility grant missing.
QCoro::Task<AppPermissionFacts> tarnwickViewTestFacts(bool missing) {
  AppPermissionFacts facts;
  facts.settings = AppPermissionNativeStatus{"settings", true, true, false, AppPermissionLoginStatus::enabled};
  facts.background = AppPermissionNativeStatus{"agent", !missing, true, false, std::nullopt};
  facts.remoteLogin = true;
  co_return facts;
}

// The update model with a release service and installer of the test's
// making: a check stays in the checking phase until the test moves it, and
// nothing of this Mac is looked at.
class ScriptedPublicUpdates : public PublicUpdateModel {
 public:
  ScriptedPublicUpdates() : PublicUpdateModel(Environment{}) {}
  void check() override {
    ++checks;
    publish(Phase::checking, "checking");
  }
  bool consumeFailure() override {
    const bool failed = std::exchange(installationFailed, false);
    if (failed) publish(Phase::failed, "installation failed");
    return failed;
  }
  void enter(Phase phase) { publish(phase, "progress"); }

  int checks = 0;
  bool installationFailed = false;
};

// What a test varies of the view's inputs.
struct TarnwickViewOptions {
  int macSectionRequest = 0;
  int shortcutsRequest = 0;
  bool reduceMotion = false;
  const TextTables* texts = nullptr;
};

class TarnwickViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    loader_ = std::make_unique<QmlViewLoader>();
    permissions_ = std::make_unique<AppPermissionsModel>(false, [this](AppPermissionContext) {
      ++reads_;
      return tarnwickViewTestFacts(missing_);
    });
    center_ = std::make_unique<platform::DistributedCenter>(dir_.path().toStdString() + "/bus");
  }

  // The view over the test's models, its item made with two sections of
  // `sectionHeight` points and placed in a window that is never shown.
  void makeView(TarnwickViewOptions options = {}, int sectionHeight = 900) {
    item_.reset();  // a view made before goes first, then what it showed
    view_.reset();
    view_ = std::make_unique<TarnwickView>(
        TarnwickView::Inputs{.controls = controls_,
                             .permissionSetup = permissions_.get(),
                             .openPermissions = [this] { ++openedPermissions_; },
                             .macSectionRequest = options.macSectionRequest,
                             .shortcutsRequest = options.shortcutsRequest},
        TarnwickView::Environment{.distributed = *center_,
                                  .local = &local_,
                                  .quitNotification = kQuit,
                                  .makePublicUpdates =
                                      [this] {
                                        auto made = std::make_unique<ScriptedPublicUpdates>();
                                        updates_ = made.get();
                                        updates_->installationFailed = failedBeforeStart_;
                                        return made;
                                      },
                                  .texts = options.texts,
                                  .reduceMotion = options.reduceMotion});
    section_ = std::make_unique<QQmlComponent>(&loader_->engine());
    section_->setData(QByteArray("import QtQuick\nRectangle { height: ") + QByteArray::number(sectionHeight) +
                          "; color: \"#3a7\"; border.width: 4 }",
                      QUrl());
    ASSERT_TRUE(section_->isReady()) << section_->errorString().toStdString();
    auto made = view_->make(*loader_, section_.get(), section_.get());
    ASSERT_TRUE(made) << made.error();
    item_ = std::move(*made);
  }

  void placeInWindow() {
    if (!window_) window_ = std::make_unique<QQuickWindow>();
    item_->setParentItem(window_->contentItem());
  }

  QQuickItem* child(const char* name) const { return item_->findChild<QQuickItem*>(name); }
  QObject* sheet(const char* name) const { return item_->findChild<QObject*>(name); }
  double scrollY() const { return item_->property("scrollY").toDouble(); }
  bool permissionsRowShown() const { return child("permissions-row")->isVisible(); }

  // Runs what the view has queued on the main loop.
  static void drain() {
    for (int round = 0; round < 8; ++round) QCoreApplication::processEvents();
  }

  // Posts `name` on the bus and waits until the view has had it: the test's
  // own observer comes after the view's.
  void deliver(const std::string& name) {
    if (!seen_.contains(name)) {
      seen_[name] = 0;
      ASSERT_TRUE(center_->observe(name, [this, name](const auto&) { ++seen_[name]; }));
    }
    const int before = seen_[name];
    ASSERT_TRUE(center_->post(name));
    ASSERT_TRUE(spinUntil([&] { return seen_[name] > before; }));
  }

  static constexpr const char* kQuit = "com.example.tarnwick.quit";

  std::unique_ptr<QGuiApplication> gui_;
  QTemporaryDir dir_;
  std::unique_ptr<QmlViewLoader> loader_;
  bool missing_ = false;
  int reads_ = 0;
  int openedPermissions_ = 0;
  bool failedBeforeStart_ = false;
  ScriptedPublicUpdates* updates_ = nullptr;
  std::unique_ptr<AppPermissionsModel> permissions_;
  MacPowerSettingsModel controls_{nullptr};
  std::unique_ptr<platform::DistributedCenter> center_;
  std::map<std::string, int> seen_;
  platform::NotificationCenter local_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQmlComponent> section_;
  std::unique_ptr<TarnwickView> view_;
  std::unique_ptr<QQuickItem> item_;
};

TEST_F(TarnwickViewTest, ThePermissionsRowShowsWhileSetupIsNeeded) {
  makeView();
  placeInWindow();
  drain();
  EXPECT_EQ(reads_, 1);  // the start-up refresh
  EXPECT_FALSE(permissionsRowShown());
  EXPECT_EQ(child("displays-section")->y(), 0);  // the column begins with the displays

  // Each activation refreshes; this one finds a missing grant.
  missing_ = true;
  Q_EMIT gui_->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_EQ(reads_, 1);
  Q_EMIT gui_->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(reads_, 2);
  EXPECT_TRUE(view_->needsSetup());
  EXPECT_TRUE(permissionsRowShown());
  QQuickItem* button = child("app-permissions");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->property("text").toString(), "Permissions…");
  QMetaObject::invokeMethod(button, "clicked");
  EXPECT_EQ(openedPermissions_, 1);

  // A change of the login item refreshes too; nothing is missing any more.
  missing_ = false;
  controls_.setLoginStatus(platform::LoginItemStatus::enabled);
  EXPECT_EQ(reads_, 3);
  EXPECT_FALSE(permissionsRowShown());
  EXPECT_FALSE(view_->needsSetup());
}

TEST_F(TarnwickViewTest, ShowingUpdatesReplacesTheShortcutSheetUntilInstalling) {
  makeView({.shortcutsRequest = 1});
  placeInWindow();
  EXPECT_FALSE(view_->showingShortcuts());
  drain();
  // The start-up work opens the shortcut sheet the window asked for.
  EXPECT_TRUE(view_->showingShortcuts());
  EXPECT_TRUE(sheet("shortcuts-sheet")->property("visible").toBool());

  local_.post(TarnwickView::showPublicUpdatesNotification);
  EXPECT_FALSE(view_->showingShortcuts());
  EXPECT_TRUE(view_->showingPublicUpdates());
  EXPECT_EQ(updates_->checks, 1);
  EXPECT_EQ(updates_->phase(), Phase::checking);
  drain();
  EXPECT_FALSE(sheet("shortcuts-sheet")->property("visible").toBool());
  EXPECT_TRUE(sheet("public-updates-sheet")->property("visible").toBool());

  updates_->enter(Phase::downloading);
  EXPECT_TRUE(view_->showingPublicUpdates());
  updates_->enter(Phase::installing);
  EXPECT_FALSE(view_->showingPublicUpdates());
  drain();
  EXPECT_FALSE(sheet("public-updates-sheet")->property("visible").toBool());

  // The button opens the shortcut sheet again; a raised request does too.
  QMetaObject::invokeMethod(child("app-shortcuts"), "clicked");
  EXPECT_TRUE(view_->showingShortcuts());
  view_->setShowingShortcuts(false);
  view_->setShortcutsRequest(2);
  EXPECT_TRUE(view_->showingShortcuts());
}

TEST_F(TarnwickViewTest, TheShortcutSheetShowsTheWindowsModelAndClosesOnDoneReturnOrEscape) {
  makeView();
  placeInWindow();
  window_->resize(580, 700);
  window_->show();
  window_->requestActivate();
  drain();
  QObject* popup = sheet("shortcuts-sheet");
  ASSERT_NE(popup, nullptr);
  const auto shownSheet = [&]() -> QQuickItem* {
    auto* content = popup->findChild<QQuickItem*>("shortcuts-content");
    return content ? content->property("item").value<QQuickItem*>() : nullptr;
  };
  struct Case {
    const char* name;
    std::function<void(QQuickItem&)> close;
  };
  const std::vector<Case> cases = {
      {"Done", [&](QQuickItem& shown) { QMetaObject::invokeMethod(shown.findChild<QQuickItem*>("done"), "clicked"); }},
      {"Return", [&](QQuickItem&) { testing::pressKey(*window_, Qt::Key_Return); }},
      {"Escape", [&](QQuickItem&) { testing::pressKey(*window_, Qt::Key_Escape); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMetaObject::invokeMethod(child("app-shortcuts"), "clicked");
    drain();
    ASSERT_TRUE(view_->showingShortcuts());
    QQuickItem* shown = shownSheet();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->property("model").value<QObject*>(), &controls_);
    EXPECT_EQ(shown->width(), 540);
    EXPECT_TRUE(shown->hasActiveFocus()) << "the sheet takes the keys";
    c.close(*shown);
    drain();
    EXPECT_FALSE(view_->showingShortcuts());
    EXPECT_FALSE(popup->property("visible").toBool());
  }
  item_->setParentItem(nullptr);
  testing::closeWindow(window_);
}

TEST_F(TarnwickViewTest, AFailedInstallationOpensTheUpdateSheetAtStartAndWhenFinished) {
  failedBeforeStart_ = true;
  makeView();
  placeInWindow();
  EXPECT_FALSE(view_->showingPublicUpdates());
  drain();
  EXPECT_TRUE(view_->showingPublicUpdates());
  EXPECT_EQ(updates_->phase(), Phase::failed);
  EXPECT_EQ(updates_->checks, 0);

  view_->setShowingPublicUpdates(false);
  deliver(TarnwickView::publicUpdateFinishedNotification);  // this one succeeded
  EXPECT_FALSE(view_->showingPublicUpdates());
  updates_->installationFailed = true;
  deliver(TarnwickView::publicUpdateFinishedNotification);
  EXPECT_TRUE(view_->showingPublicUpdates());
}

TEST_F(TarnwickViewTest, AQuitRequestClosesWhicheverSheetIsOpen) {
  makeView();
  placeInWindow();
  drain();
  for (const bool shortcuts : {true, false}) {
    SCOPED_TRACE(shortcuts ? "shortcut sheet" : "update sheet");
    if (shortcuts) {
      view_->setShowingShortcuts(true);
    } else {
      local_.post(TarnwickView::showPublicUpdatesNotification);
    }
    deliver("com.example.other.quit");
    EXPECT_TRUE(view_->showingShortcuts() || view_->showingPublicUpdates());
    deliver(kQuit);
    EXPECT_FALSE(view_->showingShortcuts());
    EXPECT_FALSE(view_->showingPublicUpdates());
  }
}

TEST_F(TarnwickViewTest, MacSectionRequestsScrollItToTheTop) {
  struct Case {
    const char* name;
    int atFirstShow;
    bool reduceMotion;
  };
  // Below the displays section of 900 points, with no permissions row.
  const double top = 900;
  const auto scrolling = [this] { return item_->property("scrolling").toBool(); };
  for (const Case& c : {Case{"request at first show", 1, false}, Case{"reduce motion", 0, true},
                        Case{"animated", 0, false}}) {
    SCOPED_TRACE(c.name);
    makeView({.macSectionRequest = c.atFirstShow, .reduceMotion = c.reduceMotion});
    placeInWindow();
    drain();
    if (c.atFirstShow > 0) {
      // The first show jumps there at once.
      EXPECT_FALSE(scrolling());
      EXPECT_EQ(scrollY(), top);
      EXPECT_EQ(child("mac-power-settings")->y(), top);
      continue;
    }
    EXPECT_EQ(scrollY(), 0);  // no request yet: the column stays at the top
    view_->setMacSectionRequest(0);
    drain();
    EXPECT_EQ(scrollY(), 0);

    view_->setMacSectionRequest(1);
    drain();
    if (c.reduceMotion) {
      EXPECT_FALSE(scrolling());
      EXPECT_EQ(scrollY(), top);
    } else {
      EXPECT_TRUE(scrolling());
      EXPECT_LT(scrollY(), top);
      EXPECT_TRUE(spinUntil([&] { return !scrolling(); }, 5'000));
      EXPECT_EQ(scrollY(), top);
    }
    EXPECT_EQ(child("mac-power-settings")->y(), top);
  }
}

TEST_F(TarnwickViewTest, TheKoreanViewDrawsItsLabelsInHangul) {
  QTemporaryDir bundle;
  std::filesystem::create_directories(bundle.path().toStdString() + "/Contents");
  std::filesystem::create_directory_symlink(testing::sourceDirectory() / "bundle/resources",
                                            bundle.path().toStdString() + "/Contents/Resources");
  const TextTables korean = TextTables::load(bundle.path().toStdString(), {"ko"});
  missing_ = true;
  makeView({.texts = &korean}, 240);
  drain();
  ASSERT_TRUE(permissionsRowShown());

  const auto image = OffscreenRendering::grab(*item_, QSize(580, 700), Qt::white);
  ASSERT_TRUE(image) << image.error();
  EXPECT_GT(testing::distinctColours(*image), 2);
  EXPECT_FALSE(QFontDatabase::families(QFontDatabase::Korean).isEmpty());
  for (const auto& [name, label] : {std::pair{"app-permissions", QString("권한…")},
                                    std::pair{"app-shortcuts", QString("단축키 설정…")}}) {
    SCOPED_TRACE(name);
    QQuickItem* button = child(name);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString(), label);
    EXPECT_TRUE(testing::drawnWithGlyphs(label, button->property("font").value<QFont>()));
    // The label is drawn: the button's place shows more than its background.
    const QRectF place = button->mapRectToItem(item_.get(), QRectF(0, 0, button->width(), button->height()));
    EXPECT_GT(testing::distinctColours(image->copy(place.toAlignedRect())), 2);
  }
}

}  // namespace
}  // namespace tw
