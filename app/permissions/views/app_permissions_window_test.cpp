// The permissions panel, offscreen with the software scene graph: its rows
// over a model that the test feeds, the one panel per owner, the recheck
// notice after the user went to grant Accessibility, the alert for a pane
// that cannot be opened, and the Korean panel drawn with Hangul glyphs.

#include "app/permissions/views/app_permissions_window.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QGlyphRun>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTextLayout>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/permissions/app_permissions_model.hpp"
#include "app/permissions/permission_text.hpp"
#include "app/permissions/views/permissions_rows.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_korean_texts.hpp"
#include "app/common/task_handle.hpp"
#include "bundle/app_text.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"

namespace tw {
namespace {

using P = AppPermission;

constexpr double kNow = 1'800'000'000.5;

// The tables of one shipped language, read from the source tree.
TextTables shippedTables(const std::string& language) {
  QTemporaryDir bundle;
  std::filesystem::create_directories(bundle.path().toStdString() + "/Contents");
  std::filesystem::create_directory_symlink(testing::sourceDirectory() / "bundle/resources",
                                            bundle.path().toStdString() + "/Contents/Resources");
  return TextTables::load(bundle.path().toStdString(), {language});
}

// Reads that the test counts and, when gated, lets end.
struct PanelReads {
  int count = 0;
  bool gated = false;
  std::vector<TaskHandle> gates;
  AppPermissionFacts facts;

  static QCoro::Task<AppPermissionFacts> readOnce(std::shared_ptr<PanelReads> self) {
    ++self->count;
    if (self->gated) {
      const TaskHandle gate;
      self->gates.push_back(gate);
      auto waiting = gate.done();
      co_await waiting;
    }
    co_return self->facts;
  }
};

QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

QString itemName(const QString& prefix, P permission) {
  return prefix + QString::fromUtf8(rawValue(permission).data(), qsizetype(rawValue(permission).size()));
}

class AppPermissionsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One GUI application for the rest of the process: the Quick animation
    // timer outlives an application object, and a second one made after it
    // would drive a stale timer.
    static QGuiApplication* const gui = testing::guiApplicationForTest().release();
    (void)gui;
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
  }

  static void drain() {
    for (int round = 0; round < 32; ++round) QCoreApplication::processEvents();
  }

  // A settings client whose agent opens the panes, unless told otherwise.
  AppPermissionsWindow::Environment environment(const TextTables& tables) {
    AppPermissionsWindow::Environment environment;
    auto& hooks = environment.actions;
    hooks.bundle = {"/Applications/Tarnwick.app",
                    {{"CFBundleIdentifier", std::string("com.vesk.Quorvane")},
                     {"QuorvaneBackgroundControllerEnabled", true}}};
    hooks.now = [] { return kNow; };
    hooks.newToken = [] { return std::string("0F8C2B7E-4A1D-4C3B-9E5F-6A7B8C9D0E1F"); };
    hooks.openApplication = [this](const std::string& url, const std::vector<std::string>&, bool,
                                   std::function<void(std::optional<std::string>)> done) {
      opened_.push_back(url);
      done(agentError_);
    };
    hooks.openURL = [this](const std::string& url) {
      opened_.push_back(url);
      return true;
    };
    hooks.openLoginItemsSettings = [this] { opened_.push_back("login items"); };
    hooks.post = [this](const std::string& name, const std::optional<std::string>& object, const json::Json& info) {
      posted_.push_back({name, object, info, 0});
    };
    hooks.requestGrant = [](P) {};
    environment.tables = &tables;
    environment.sharedModel = [this]() -> AppPermissionsModel& { return model_; };
    return environment;
  }

  int recheckNotices() const {
    int count = 0;
    for (const auto& notice : posted_) count += notice.userInfo.value("recheckOnly", false) ? 1 : 0;
    return count;
  }

  static void activate() { Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive); }

  // Which trailing item each row shows: "checkmark", "progress" or "settings".
  static std::vector<std::string> trailingItems(QQuickItem* view) {
    std::vector<std::string> shown;
    for (const auto permission : AppPermissionInfo::allCases) {
      std::string item;
      for (const char* kind : {"checkmark", "progress", "settings"}) {
        const QQuickItem* found = findItem(view, itemName(QString(kind) + "-", permission));
        if (found && found->isVisible()) item += kind;
      }
      shown.push_back(item);
    }
    return shown;
  }

  static PermissionRows* rowsOf(QQuickItem* view) {
    return qobject_cast<PermissionRows*>(view->property("setup").value<QObject*>());
  }

  // Presses the row's "Settings…" link.
  static void openRow(const AppPermissionsWindow& owner, P permission) {
    QQuickItem* link = findItem(owner.view(), itemName("settings-", permission));
    ASSERT_TRUE(link && link->isVisible()) << rawValue(permission);
    QMetaObject::invokeMethod(link, "clicked");
  }

  static std::vector<std::string> stateTitles(QQuickItem* view) {
    std::vector<std::string> titles;
    const auto rows = rowsOf(view)->rows();
    for (const auto& row : rows) titles.push_back(row.toMap()["stateTitle"].toString().toStdString());
    return titles;
  }

  const TextTables english_ = shippedTables("en");
  std::shared_ptr<PanelReads> reads_ = std::make_shared<PanelReads>();
  AppPermissionsModel model_{false, [reads = reads_](AppPermissionContext) { return PanelReads::readOnce(reads); }};
  std::vector<std::string> opened_;
  std::vector<platform::DistributedNotification> posted_;
  std::optional<std::string> agentError_;
};

TEST_F(AppPermissionsWindowTest, RowsShowProgressUntilTheFirstReadAndThenEachState) {
  reads_->gated = true;
  AppPermissionsWindow owner(environment(english_));
  owner.present(false, nullptr);
  drain();
  QQuickItem* view = owner.view();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(owner.windowModel(), &model_);

  // Five rows in case order, titled through the table.
  qreal lastY = -1;
  for (const auto permission : AppPermissionInfo::allCases) {
    QQuickItem* title = findItem(view, itemName("title-", permission));
    ASSERT_NE(title, nullptr) << rawValue(permission);
    EXPECT_EQ(title->property("text").toString().toStdString(),
              PermissionText::string(std::string(AppPermissionInfo::titleKey(permission)), english_));
    const qreal y = title->mapToItem(view, QPointF()).y();
    EXPECT_GT(y, lastY);
    lastY = y;
  }
  EXPECT_EQ(trailingItems(view), std::vector<std::string>(5, "progress"));
  EXPECT_EQ(stateTitles(view), std::vector<std::string>(5, "Checking…"));
  ASSERT_FALSE(reads_->gates.empty()) << "showing the list reads the permissions";

  // Accessibility granted, Input Monitoring not; one Mac, Remote Login off.
  reads_->facts.background = AppPermissionNativeStatus{"com.vesk.Quorvane.background", true, false, false, {}};
  reads_->facts.remoteLogin = false;
  for (const auto& gate : reads_->gates) gate.finish();
  drain();
  for (const auto& gate : reads_->gates) gate.finish();
  drain();
  EXPECT_EQ(stateTitles(view), (std::vector<std::string>{"Allowed", "Setup required", "Not required", "Not verified",
                                                         "Off · Optional"}));
  // Only complete rows lose the link: "Not required" and "Off · Optional" keep it.
  EXPECT_EQ(trailingItems(view),
            (std::vector<std::string>{"checkmark", "settings", "settings", "settings", "settings"}));
  const auto rows = rowsOf(view)->rows();
  EXPECT_EQ(rows[1].toMap()["openLabel"].toString(), "Open Input Monitoring in System Settings");
  EXPECT_EQ(rows[1].toMap()["settingsTitle"].toString(), "Settings…");
  EXPECT_EQ(rows[0].toMap()["kind"].toString(), "complete");
}

TEST_F(AppPermissionsWindowTest, ThePreviewShowsItsFixedStatesAndItsLinksDoNothing) {
  AppPermissionsWindow owner(environment(english_));
  owner.present(true, nullptr);
  drain();
  QQuickItem* view = owner.view();
  ASSERT_NE(view, nullptr);
  ASSERT_NE(owner.windowModel(), &model_);
  EXPECT_EQ(stateTitles(view), (std::vector<std::string>{"Setup required", "Setup required", "Connection verified",
                                                         "Off · Optional", "On"}));
  EXPECT_EQ(trailingItems(view),
            (std::vector<std::string>{"settings", "settings", "checkmark", "settings", "checkmark"}));
  for (const auto permission : {P::accessibility, P::inputMonitoring, P::loginItems}) {
    QQuickItem* link = findItem(view, itemName("settings-", permission));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->property("text").toString(), "Settings…");
    QMetaObject::invokeMethod(link, "clicked");
  }
  drain();
  activate();
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(posted_.empty());
  EXPECT_FALSE(owner.recheckOnReturn());
}

TEST_F(AppPermissionsWindowTest, ShowingAgainRefreshesAndBringsBackTheSamePanel) {
  AppPermissionsWindow owner(environment(english_));
  owner.present(false, &model_);
  drain();
  QQuickWindow* const panel = owner.window();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->title(), "Permissions");
  EXPECT_EQ(panel->size(), QSize(440, 270));
  const int readsAfterFirstShow = reads_->count;
  EXPECT_GE(readsAfterFirstShow, 1);

  // A second call, even for the preview, refreshes the same model in the same panel.
  owner.present(true, nullptr);
  drain();
  EXPECT_EQ(owner.window(), panel);
  EXPECT_EQ(owner.windowModel(), &model_);
  EXPECT_EQ(reads_->count, readsAfterFirstShow + 1);

  // Closed by the user: hidden, and the next call shows it again.
  QQuickItem* const view = owner.view();
  panel->close();
  drain();
  EXPECT_FALSE(panel->isVisible());
  owner.present(false, nullptr);
  drain();
  EXPECT_EQ(owner.window(), panel);
  EXPECT_EQ(owner.view(), view);
  EXPECT_EQ(owner.windowModel(), &model_);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_GT(reads_->count, readsAfterFirstShow + 1);
}

// The application's window list follows the panel, and never takes it for
// one of the application's own windows.
TEST_F(AppPermissionsWindowTest, TheApplicationListsThePanelWhileItIsShown) {
  platform::Application application;
  AppPermissionsWindow owner(environment(english_));
  owner.listIn(application);
  const auto listed = [&application] {
    EXPECT_EQ(application.windows().size(), 1u);
    return application.windows().empty() ? platform::Application::Window{} : application.windows().front();
  };
  owner.present(false, &model_);
  drain();
  EXPECT_TRUE(listed().visible);
  EXPECT_TRUE(listed().panel);
  EXPECT_FALSE(listed().isTitledMainWindow());

  owner.window()->close();
  drain();
  EXPECT_FALSE(listed().visible);
  owner.present(false, nullptr);
  drain();
  EXPECT_TRUE(listed().visible);
}

TEST_F(AppPermissionsWindowTest, ReturningAfterOpeningAccessibilityAsksTheAgentToRecheckOnce) {
  AppPermissionsWindow owner(environment(english_));
  owner.present(false, nullptr);
  drain();
  posted_.clear();

  reads_->count = 0;
  openRow(owner, P::accessibility);
  EXPECT_TRUE(owner.recheckOnReturn());
  ASSERT_EQ(posted_.size(), 1u) << "the agent was asked to open the pane";
  EXPECT_EQ(posted_[0].userInfo.count("recheckOnly"), 0u);

  activate();
  EXPECT_EQ(reads_->count, 1) << "becoming active reads the permissions again";
  ASSERT_EQ(recheckNotices(), 1);
  const auto& notice = posted_.back();
  EXPECT_EQ(notice.name, "com.vesk.Quorvane.background.openPermission");
  EXPECT_EQ(notice.object, "accessibility");
  EXPECT_EQ(notice.userInfo, (json::Json{{"requestedAt", kNow}, {"recheckOnly", true}}));
  EXPECT_FALSE(owner.recheckOnReturn());

  activate();
  EXPECT_EQ(recheckNotices(), 1);

  openRow(owner, P::inputMonitoring);
  activate();
  EXPECT_EQ(recheckNotices(), 1) << "Input Monitoring takes effect without a recheck";
  EXPECT_EQ(posted_.size(), 3u);
}

TEST_F(AppPermissionsWindowTest, APaneThatCannotBeOpenedIsShownInAnAlert) {
  AppPermissionsWindow owner(environment(english_));
  owner.present(false, nullptr);
  drain();
  QObject* const alert = owner.view()->findChild<QObject*>("alert");
  ASSERT_NE(alert, nullptr);
  EXPECT_FALSE(alert->property("visible").toBool());

  // The reported text passes through the message table.
  agentError_ = "도우미 요청 실패";
  openRow(owner, P::localNetwork);
  drain();
  EXPECT_TRUE(alert->property("visible").toBool());
  EXPECT_EQ(alert->property("message").toString(), "Could not open System Settings.");
  EXPECT_EQ(alert->property("informative").toString().toStdString(), AppText::message(*agentError_, english_));
  EXPECT_NE(alert->property("informative").toString().toStdString(), *agentError_) << "the English table translates it";
  EXPECT_TRUE(posted_.empty());
}

// Every glyph that laying out `text` in `font` gives comes from a font that
// has it: none is the missing-glyph box, and every Hangul syllable is covered.
void expectDrawnWithGlyphs(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  const auto runs = layout.glyphRuns();
  ASSERT_FALSE(runs.isEmpty()) << text.toStdString();
  for (const QGlyphRun& run : runs) {
    for (const quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u) << text.toStdString();
  }
  for (const QChar character : text) {
    if (character.script() != QChar::Script_Hangul) continue;
    bool covered = false;
    for (const QGlyphRun& run : runs) covered = covered || run.rawFont().supportsCharacter(character);
    EXPECT_TRUE(covered) << text.toStdString();
  }
}

// The English panel, the same way: no Korean text on it.
TEST_F(AppPermissionsWindowTest, TheEnglishPanelHoldsNoKorean) {
  const TextTables english = shippedTables("en");
  AppPermissionsWindow owner(environment(english));
  owner.present(true, nullptr);
  drain();
  QQuickWindow* const panel = owner.window();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->title(), "Permissions");
  const auto texts = testing::visibleTexts(*panel);
  EXPECT_GT(texts.size(), 4u);
  EXPECT_EQ(testing::textsNotInEnglish(texts), std::vector<std::string>{});
}

TEST_F(AppPermissionsWindowTest, TheKoreanPanelIsDrawnWithHangulGlyphs) {
  const TextTables korean = shippedTables("ko");
  AppPermissionsWindow owner(environment(korean));
  owner.present(true, nullptr);
  drain();
  QQuickWindow* const panel = owner.window();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->title(), "권한");
  // Every text of the window comes from the Korean table.
  EXPECT_EQ(testing::textsNotInKorean(testing::visibleTexts(*panel), {"Tarnwick"}, korean),
            std::vector<std::string>{});

  const QImage image = panel->grabWindow();
  ASSERT_FALSE(image.isNull());
  testing::saveKoreanPicture(image, "permissions");
  EXPECT_GT(testing::distinctColours(image), 2);
  const QByteArray png = OffscreenRendering::pngBytes(image);
  EXPECT_EQ(png.left(4), QByteArray("\x89PNG"));
  if (const char* keep = std::getenv("TW_KEEP_PERMISSIONS_PNG")) {
    QFile file(keep);
    if (file.open(QIODevice::WriteOnly)) file.write(png);
  }

  QQuickItem* const title = findItem(owner.view(), itemName("title-", P::accessibility));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->property("text").toString(), "기기 제어 및 데이터 접근");
  // The row's text is drawn: dark pixels where the title lies.
  const QPointF origin = title->mapToScene(QPointF());
  int dark = 0;
  for (int y = int(origin.y()); y < int(origin.y() + title->height()); ++y) {
    for (int x = int(origin.x()); x < int(origin.x() + title->width()); ++x) dark += qGray(image.pixel(x, y)) < 128;
  }
  EXPECT_GT(dark, 20);

  for (const auto permission : AppPermissionInfo::allCases) {
    QQuickItem* text = findItem(owner.view(), itemName("title-", permission));
    ASSERT_NE(text, nullptr);
    expectDrawnWithGlyphs(text->property("text").toString(), text->property("font").value<QFont>());
  }
  QQuickItem* link = findItem(owner.view(), itemName("settings-", P::accessibility));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->property("text").toString(), "설정…");
  expectDrawnWithGlyphs(link->property("text").toString(), link->property("font").value<QFont>());
}

}  // namespace
}  // namespace tw
