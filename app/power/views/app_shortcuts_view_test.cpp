// The keyboard shortcuts sheet over a power model whose shortcut store lives
// in the test's data directory: its layout and texts, each row writing its
// one switch, the notification key menu, the error line, its keys, and its
// pictures in both appearances.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/power/mac_power_settings_model.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_glyphs.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_korean_texts.hpp"
#include "app/qml/testing_input.hpp"
#include "app/power/testing_power_mac.hpp"
#include "contracts/shortcut_settings_store.hpp"

namespace tw::testing {
namespace {

class AppShortcutsViewTest : public PowerModelTest {
 protected:
  void SetUp() override {
    gui_ = guiApplicationForTest();
    if (!hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    PowerModelTest::SetUp();
    loader_ = std::make_unique<QmlViewLoader>();
  }
  void TearDown() override {
    if (window_) {
      if (sheet_) sheet_->setParentItem(nullptr);
      closeWindow(window_);
    }
    sheet_.reset();
    loader_.reset();
    QGuiApplication::setPalette(QPalette());
    PowerModelTest::TearDown();
  }

  // The sheet over the power model, counting its dismissals, in a window of
  // its own size that is shown and active, so that keys reach it.
  QQuickItem& showSheet() {
    MacPowerSettingsModel& model = power_ ? *power_ : power();
    QQmlComponent component(&loader_->engine());
    // Beside the views, so that the sheet's own type is found.
    component.setData("import QtQuick\nAppShortcutsView { property int dismissals: 0; onDismiss: dismissals += 1 }",
                      QmlViewLoader::url("AppShortcutsViewProbe"));
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
    sheet_.reset(qobject_cast<QQuickItem*>(
        component.createWithInitialProperties({{"model", QVariant::fromValue<QObject*>(&model)}})));
    EXPECT_NE(sheet_, nullptr) << component.errorString().toStdString();
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(540, int(sheet_->implicitHeight()));
    sheet_->setParentItem(window_->contentItem());
    window_->show();
    window_->requestActivate();
    sheet_->forceActiveFocus();
    settle();
    return *sheet_;
  }

  // Runs what is queued, then lays the window out and draws it once, so
  // that the columns have placed their rows.
  void settle() {
    drain();
    (void)window_->grabWindow();
  }

  // Items by name in the visual tree, where the repeated rows live (they
  // have no object parent).
  static QQuickItem* itemNamed(QQuickItem* under, const QString& name) {
    if (!under) return nullptr;
    for (QQuickItem* child : under->childItems()) {
      if (child->objectName() == name) return child;
      if (QQuickItem* found = itemNamed(child, name)) return found;
    }
    return nullptr;
  }
  static void itemsNamed(QQuickItem* under, const QString& name, std::vector<QQuickItem*>& into) {
    for (QQuickItem* child : under->childItems()) {
      if (child->objectName() == name) into.push_back(child);
      itemsNamed(child, name, into);
    }
  }
  QQuickItem* part(const QString& name) const { return itemNamed(sheet_.get(), name); }
  QQuickItem* partOf(const QString& row, const char* name) const { return itemNamed(part(row), name); }
  // Scene coordinates, which every part shares.
  QRectF placeOf(QQuickItem& item) const { return item.mapRectToScene(QRectF(0, 0, item.width(), item.height())); }

  // The picker's entries as texts, and its shown entry.
  static QStringList entryTexts(QQuickItem* picker) {
    QStringList texts;
    if (!picker) return {"(no picker)"};
    for (const auto& entry : picker->property("entries").toList()) texts << entry.toMap().value("text").toString();
    return texts;
  }
  static int shown(QQuickItem* picker) { return picker ? picker->property("currentIndex").toInt() : -2; }
  // A choice in a menu as the arrow keys make it on the closed menu: the
  // menu moves its entry and tells of the activation, step by step.
  static void choose(QQuickItem* picker, int index) {
    ASSERT_NE(picker, nullptr);
    const int steps = index - shown(picker);
    for (int step = 0; step < std::abs(steps); ++step) {
      QMetaObject::invokeMethod(picker, steps > 0 ? "incrementCurrentIndex" : "decrementCurrentIndex");
    }
    drain();
  }
  QQuickItem* switchOf(const char* setting) const { return partOf(QString("row-") + setting, "row-switch"); }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> sheet_;
};

TEST_F(AppShortcutsViewTest, ThreeSectionsOfRowsUnderTheTitleWithTheirKeysAsTheyStand) {
  QQuickItem& sheet = showSheet();
  EXPECT_EQ(sheet.width(), 540);
  QQuickItem* title = part("title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->property("text").toString(), "Keyboard shortcuts");
  const QFont font = title->property("font").value<QFont>();
  EXPECT_EQ(font.pixelSize(), 17);
  EXPECT_TRUE(font.bold());
  EXPECT_EQ(title->property("topPadding").toDouble(), 24);
  EXPECT_EQ(title->property("leftPadding").toDouble(), 24);
  EXPECT_EQ(title->property("bottomPadding").toDouble(), 4);
  QQuickItem* form = part("form");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->height(), 388);
  EXPECT_EQ(form->width(), 540);

  struct Row {
    const char* setting;
    const char* title;
    const char* keys;  // none: the key menu
  };
  const std::vector<std::pair<const char*, std::vector<Row>>> sections = {
      {"Display blanking", {{"local", "This Mac", "⌘⎋"}, {"all", "All Macs", "⌘⌥⎋"}}},
      {"Dismiss notifications", {{"dismiss", "Visible notifications", nullptr}}},
      {"Display rotation",
       {{"arrows", "Display under the pointer", "⌃⌥↑ → ↓ ←"}, {"reset", "Reset all displays", "⌃⇧⌥⌫"}}},
  };
  double below = placeOf(*title).bottom();
  for (const auto& [header, rows] : sections) {
    SCOPED_TRACE(header);
    QQuickItem* headerText = nullptr;
    std::vector<QQuickItem*> headers;
    itemsNamed(&sheet, "header", headers);
    for (QQuickItem* each : headers) {
      if (each->property("text").toString() == header) headerText = each;
    }
    ASSERT_NE(headerText, nullptr);
    EXPECT_GT(placeOf(*headerText).top(), below) << "the sections follow one another";
    below = placeOf(*headerText).bottom();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.setting);
      QQuickItem* line = part(QString("row-") + row.setting);
      ASSERT_NE(line, nullptr);
      EXPECT_GE(placeOf(*line).top(), below);
      below = placeOf(*line).top();
      EXPECT_EQ(partOf(QString("row-") + row.setting, "row-title")->property("text").toString(), row.title);
      QQuickItem* toggle = switchOf(row.setting);
      ASSERT_NE(toggle, nullptr);
      EXPECT_EQ(entryTexts(toggle), (QStringList{"On", "Off"}));
      EXPECT_EQ(shown(toggle), 0) << "every switch starts on";
      EXPECT_EQ(toggle->property("accessibleName").toString(), row.title) << "the hidden label is the title";
      // Title, key and switch in that order on one line, 16 points or more
      // between title and key.
      QQuickItem* key = partOf(QString("row-") + row.setting, "row-key");
      ASSERT_NE(key, nullptr);
      const QRectF titlePlace = placeOf(*partOf(QString("row-") + row.setting, "row-title"));
      EXPECT_GE(placeOf(*key).left() - titlePlace.right(), 16);
      EXPECT_LT(placeOf(*key).right(), placeOf(*toggle).left());
      EXPECT_NEAR(placeOf(*key).center().y(), placeOf(*toggle).center().y(), 1);
      if (row.keys) {
        QQuickItem* text = partOf(QString("row-") + row.setting, "row-key-text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->property("text").toString(), QString::fromUtf8(row.keys));
        EXPECT_TRUE(drawnWithGlyphs(text->property("text").toString(), text->property("font").value<QFont>()));
      }
    }
  }
  QQuickItem* menu = partOf("row-dismiss", "dismiss-key");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(entryTexts(menu), (QStringList{"⌘ Do Not Disturb key", "⌃⎋"}));
  EXPECT_EQ(menu->property("accessibleName").toString(), "Notification shortcut key");
  for (const QString& entry : entryTexts(menu)) {
    EXPECT_TRUE(drawnWithGlyphs(entry, menu->property("font").value<QFont>())) << entry.toStdString();
  }
  EXPECT_EQ(part("done")->property("text").toString(), "Done");
}

TEST_F(AppShortcutsViewTest, EachRowStoresItsOwnSwitchAndNoOther) {
  showSheet();
  MacPowerSettingsModel& model = *power_;
  std::vector<std::pair<bool, bool>> shortcuts;
  std::vector<std::pair<bool, bool>> rotations;
  model.shortcutsChanged = [&](bool local, bool all) { shortcuts.emplace_back(local, all); };
  model.rotationShortcutsChanged = [&](bool arrows, bool reset) { rotations.emplace_back(arrows, reset); };
  ASSERT_TRUE(storedFields().empty()) << "no switch stored yet: every one reads as its default";

  // Turned off one after another: the store gains exactly the row's switch.
  std::map<std::string, bool> expected;
  for (const char* setting : {"local", "all", "dismiss", "arrows", "reset"}) {
    SCOPED_TRACE(setting);
    choose(switchOf(setting), 1);
    expected[setting] = false;
    EXPECT_EQ(storedFields(), expected);
    EXPECT_EQ(shown(switchOf(setting)), 1) << "the switch shows what the model took in";
  }
  EXPECT_FALSE(model.localShortcutEnabled || model.allShortcutEnabled || model.dismissShortcutEnabled ||
               model.rotationShortcutEnabled || model.resetRotationShortcutEnabled);
  EXPECT_EQ(shortcuts, (std::vector<std::pair<bool, bool>>{{false, true}, {false, false}, {false, false}}))
      << "turning This Mac off leaves All Macs on";
  EXPECT_EQ(rotations, (std::vector<std::pair<bool, bool>>{{false, true}, {false, false}}));

  // On again, one row: the others stay off.
  choose(switchOf("all"), 0);
  EXPECT_TRUE(model.allShortcutEnabled);
  EXPECT_FALSE(model.localShortcutEnabled);
  EXPECT_EQ(shown(switchOf("all")), 0);
  EXPECT_EQ(shown(switchOf("local")), 1);
  EXPECT_EQ(model.error.get(), std::nullopt);
}

TEST_F(AppShortcutsViewTest, TheKeyMenuStoresTheChosenKeyAlsoWhileDismissalIsOff) {
  showSheet();
  MacPowerSettingsModel& model = *power_;
  QQuickItem* menu = partOf("row-dismiss", "dismiss-key");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(shown(menu), 0);

  choose(switchOf("dismiss"), 1);
  ASSERT_FALSE(model.dismissShortcutEnabled);
  EXPECT_TRUE(menu->isEnabled());
  choose(menu, 1);
  EXPECT_EQ(model.notificationDismissKey(), NotificationDismissKey::controlEscape);
  EXPECT_EQ(storedFields(), (std::map<std::string, bool>{{"dismiss", false}, {"dismissControlEscape", true}}));
  EXPECT_EQ(shown(menu), 1);

  choose(menu, 0);
  EXPECT_EQ(model.notificationDismissKey(), NotificationDismissKey::focus);
  EXPECT_FALSE(storedFields().at("dismissControlEscape"));
  EXPECT_EQ(shown(menu), 0);
}

TEST_F(AppShortcutsViewTest, ASwitchTheStoreFailsToWriteKeepsShowingTheModelsValue) {
  showSheet();
  MacPowerSettingsModel& model = *power_;
  const auto lock = std::filesystem::path(storage_) / ShortcutSettingsStore::lockFileName;
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);  // a lock file the store will not trust

  choose(switchOf("local"), 1);
  EXPECT_TRUE(model.localShortcutEnabled);
  EXPECT_EQ(shown(switchOf("local")), 0);
  QQuickItem* menu = partOf("row-dismiss", "dismiss-key");
  choose(menu, 1);
  EXPECT_EQ(shown(menu), 0);
  EXPECT_TRUE(model.error.get().has_value()) << "the page's error tells of it";
  EXPECT_EQ(part("rotation-shortcut-error")->isVisible(), false) << "the sheet shows nothing for it";
}

TEST_F(AppShortcutsViewTest, TheRotationShortcutErrorWrapsBetweenFormAndBar) {
  QQuickItem& sheet = showSheet();
  MacPowerSettingsModel& model = *power_;
  QQuickItem* form = part("form");
  QQuickItem* bar = part("bar");
  QQuickItem* error = part("rotation-shortcut-error");
  ASSERT_TRUE(form && bar && error);
  EXPECT_FALSE(error->isVisible());
  EXPECT_EQ(placeOf(*bar).top(), placeOf(*form).bottom()) << "the bar follows the form directly";
  const double plainHeight = sheet.implicitHeight();

  model.rotationShortcutError = std::string(
      "회전 단축키를 등록하지 못했습니다. 다른 프로그램이 같은 키 조합을 이미 쓰고 있는지 확인한 뒤 다시 "
      "시도해 주세요. <b>굵게</b> 쓰인 글자도 그대로 보입니다.");
  settle();
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->property("textFormat").toInt(), 0) << "plain text";
  EXPECT_TRUE(error->property("text").toString().contains("<b>굵게</b>"));
  EXPECT_EQ(placeOf(*error).top(), placeOf(*form).bottom());
  EXPECT_EQ(placeOf(*bar).top(), placeOf(*error).bottom());
  EXPECT_EQ(error->width(), 540);
  EXPECT_EQ(error->property("leftPadding").toDouble(), 24);
  EXPECT_EQ(error->property("rightPadding").toDouble(), 24);
  EXPECT_GT(error->property("lineCount").toInt(), 1) << "the message wraps";
  EXPECT_EQ(sheet.width(), 540) << "rather than widening the sheet";
  EXPECT_EQ(sheet.implicitHeight(), plainHeight + error->height());

  model.rotationShortcutError = std::nullopt;
  drain();
  EXPECT_FALSE(error->isVisible());
  settle();
  EXPECT_EQ(sheet.implicitHeight(), plainHeight);
}

TEST_F(AppShortcutsViewTest, EveryControlStaysEnabledAndDoneReturnAndEscapeDismiss) {
  power().controllerAllowed = false;
  power_->isBusy = true;
  QQuickItem& sheet = showSheet();
  for (const char* setting : {"local", "all", "dismiss", "arrows", "reset"}) {
    ASSERT_NE(switchOf(setting), nullptr);
    EXPECT_TRUE(switchOf(setting)->isEnabled()) << setting;
  }
  EXPECT_TRUE(partOf("row-dismiss", "dismiss-key")->isEnabled());
  EXPECT_TRUE(part("done")->isEnabled());
  EXPECT_TRUE(part("done")->property("highlighted").toBool()) << "the prominent button";

  QMetaObject::invokeMethod(part("done"), "clicked");
  EXPECT_EQ(sheet.property("dismissals").toInt(), 1);
  ASSERT_TRUE(sheet.hasActiveFocus());
  pressKey(*window_, Qt::Key_Return);
  EXPECT_EQ(sheet.property("dismissals").toInt(), 2);
  pressKey(*window_, Qt::Key_Escape);
  EXPECT_EQ(sheet.property("dismissals").toInt(), 3);
}

// In Korean every title, label and key menu of the sheet comes from the
// Korean tables.
TEST_F(AppShortcutsViewTest, ShownInKoreanTheSheetHoldsNoEnglishKey) {
  ASSERT_TRUE(showsKorean()) << "for the Korean copy of the tests (KoreanWindows.*)";
  QQuickItem& sheet = showSheet();
  const auto texts = visibleTexts(sheet);
  EXPECT_GT(texts.size(), 8u);
  EXPECT_EQ(textsNotInKorean(texts), std::vector<std::string>{});
  saveKoreanPicture(window_->grabWindow(), "keyboard-shortcuts");
}

TEST_F(AppShortcutsViewTest, ShownInEnglishTheSheetHoldsNoKorean) {
  ASSERT_TRUE(showsEnglish()) << "for the English copy of the tests (KoreanWindows.*)";
  QQuickItem& sheet = showSheet();
  const auto texts = visibleTexts(sheet);
  EXPECT_GT(texts.size(), 8u);
  EXPECT_EQ(textsNotInEnglish(texts), std::vector<std::string>{});
  saveKoreanPicture(window_->grabWindow(), "keyboard-shortcuts");
}

TEST_F(AppShortcutsViewTest, TheSheetIsDrawnWithItsKeyGlyphsInBothAppearances) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QPalette palette;
    if (dark) {
      palette.setColor(QPalette::Window, QColor("#2b2b2e"));
      palette.setColor(QPalette::WindowText, QColor("#f5f5f7"));
    }
    QGuiApplication::setPalette(palette);
    if (window_) {
      sheet_->setParentItem(nullptr);
      closeWindow(window_);
    }
    QQuickItem& sheet = showSheet();
    const auto image = OffscreenRendering::grab(sheet, QSize(540, int(sheet.implicitHeight())), Qt::magenta);
    ASSERT_TRUE(image) << image.error();
    EXPECT_GT(distinctColours(*image), 4);
    EXPECT_FALSE(OffscreenRendering::pngBytes(*image).isEmpty());
    // The window background lies behind the sheet, not the grab's magenta.
    EXPECT_NE(image->pixelColor(2, 2), QColor(Qt::magenta));
    EXPECT_EQ(image->pixelColor(2, 2).lightness() < 128, dark);
    // Each key text is drawn: its place shows more than the group's fill.
    for (const char* setting : {"local", "all", "arrows", "reset"}) {
      QQuickItem* text = partOf(QString("row-") + setting, "row-key-text");
      ASSERT_NE(text, nullptr) << setting;
      const QRect place = text->mapRectToItem(&sheet, QRectF(0, 0, text->width(), text->height())).toAlignedRect();
      EXPECT_GT(distinctColours(image->copy(place)), 2) << setting;
    }
  }
}

}  // namespace
}  // namespace tw::testing
