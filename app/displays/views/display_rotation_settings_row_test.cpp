// The editor's rotation row over a central model and a power model whose
// host records the test writes: the angle it shows, when it is enabled, its
// help, the angle it hands on, and its pictures.

#include "app/displays/views/display_rotation_settings_row.hpp"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/power/mac_power_settings_model.hpp"
#include "app/displays/views/display_rotation_settings_row_state.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_glyphs.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_korean_texts.hpp"
#include "bundle/text_tables.hpp"
#include "controller/model/testing_model.hpp"

namespace tw::testing {
namespace {

// Keeps the rotations it is asked for instead of sending them, and reads
// no Mac: the test writes the host records.
class RotationRecordingPower : public MacPowerSettingsModel {
 public:
  using MacPowerSettingsModel::MacPowerSettingsModel;
  void performRotation(const DisplayRotationChange& change, const std::string&) override {
    rotations.push_back(change);
  }
  void refresh() override {}

  std::vector<DisplayRotationChange> rotations;
};

class DisplayRotationSettingsRowTest : public ModelTest {
 protected:
  void SetUp() override {
    gui_ = guiApplicationForTest();
    if (!hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    // The tables are the program's, in the language of the Mac it was
    // started on: read before the model's own home takes the place of it.
    (void)TextTables::main();
    ModelTest::SetUp();
    make();
    // This Mac shows one display; its rotation record spells the UUID in
    // upper case.
    model_->screens = std::vector<Screen>{Screen{.device = "D1", .uuid = "ab-12"}};
    model_->addresses = {{"D1", ""}};
    power_ = std::make_unique<RotationRecordingPower>(model_.get(), *platform::UserDefaults::suite("com.vesk.Quorvane.test-rotation-row"));
    power_->controllerAllowed = true;
    power_->hosts = std::vector<MacPowerSettingsModel::Host>{host(90)};
    loader_ = std::make_unique<QmlViewLoader>();
  }
  void TearDown() override {
    row_.reset();
    loader_.reset();
    power_.reset();
    ModelTest::TearDown();
  }

  static MacPowerSettingsModel::Host host(std::optional<int64_t> degrees) {
    MacPowerSettingsModel::Host record{.address = "", .name = "Studio"};
    if (degrees) record.rotation = DisplayRotationSnapshot{.machineID = "M1", .displays = {{"AB-12", 3, *degrees}}};
    return record;
  }

  QQuickItem& makeRow(bool dark = false) {
    auto made = DisplayRotationSettingsRow{*power_, *model_}.make(*loader_, dark);
    EXPECT_TRUE(made) << (made ? "" : made.error());
    row_ = std::move(*made);
    row_->setWidth(400);
    row_->setHeight(40);
    return *row_;
  }
  QQuickItem& picker() const { return *row_->findChild<QQuickItem*>("rotation-picker"); }
  QStringList entryTexts() const {
    QStringList texts;
    for (const auto& entry : picker().property("entries").toList()) texts << entry.toMap().value("text").toString();
    return texts;
  }
  QString shownText() const {
    const int index = picker().property("currentIndex").toInt();
    const QStringList texts = entryTexts();
    return index >= 0 && index < texts.size() ? texts[index] : QString("(none)");
  }
  QString help() const { return row_->findChild<QObject*>("rotation-help")->property("text").toString(); }
  // The Mac's rotation read failed with the helper's `message`.
  void fail(const std::string& message) {
    auto failed = host(std::nullopt);
    failed.rotationError = message;
    power_->hosts = std::vector<MacPowerSettingsModel::Host>{failed};
    drain();
  }
  void select(std::optional<std::string> id) {
    model_->selection = std::move(id);
    drain();
  }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<RotationRecordingPower> power_;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<QQuickItem> row_;
};

TEST_F(DisplayRotationSettingsRowTest, WithoutAnAngleTheRowReadsUnavailableAndIsDisabled) {
  makeRow();
  const QStringList unavailable{"Unavailable", "0°", "90°", "180°", "270°"};
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"no selection", [&] { select(std::nullopt); }},
      {"a selection no screen has", [&] { select(std::string("D1/cd-34")); }},
      {"a Mac the power model does not list",
       [&] {
         select(std::string("D1/ab-12"));
         power_->hosts = std::vector<MacPowerSettingsModel::Host>{};
       }},
      {"a Mac whose rotation was not read", [&] { power_->hosts = std::vector<MacPowerSettingsModel::Host>{host(std::nullopt)}; }},
      {"a display missing from the record",
       [&] {
         auto record = host(90);
         record.rotation->displays[0].uuid = "CD-34";
         power_->hosts = std::vector<MacPowerSettingsModel::Host>{record};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    drain();
    EXPECT_EQ(entryTexts(), unavailable);
    EXPECT_EQ(shownText(), "Unavailable");
    EXPECT_FALSE(picker().isEnabled());
    EXPECT_EQ(help(), "Rotate the selected display");
    EXPECT_FALSE(DisplayRotationSettingsRow::degrees(*power_, *model_).has_value());
  }
  EXPECT_EQ(row_->findChild<QQuickItem*>("rotation-label")->property("text").toString(), "Display Rotation");
}

TEST_F(DisplayRotationSettingsRowTest, TheSelectedDisplaysAngleIsShownAndAChoiceGoesToTheModelOnce) {
  makeRow();
  select(std::string("D1/ab-12"));
  EXPECT_EQ(DisplayRotationSettingsRow::degrees(*power_, *model_), 90) << "the UUIDs differ only in case";
  EXPECT_EQ(entryTexts(), (QStringList{"0°", "90°", "180°", "270°"}));
  EXPECT_EQ(shownText(), "90°");
  EXPECT_TRUE(picker().isEnabled());
  for (const QString& text : entryTexts()) EXPECT_TRUE(drawnWithGlyphs(text, picker().property("font").value<QFont>()));

  // The next entry down, as the arrow key chooses it on the closed menu.
  QMetaObject::invokeMethod(&picker(), "incrementCurrentIndex");
  drain();
  ASSERT_EQ(power_->rotations.size(), 1u);
  EXPECT_EQ(power_->rotations[0].degrees, 180);
  EXPECT_EQ(power_->rotations[0].displayUUID, "AB-12");
  EXPECT_EQ(shownText(), "90°") << "the click alone moves nothing";

  // The Mac's new record moves it.
  power_->hosts = std::vector<MacPowerSettingsModel::Host>{host(180)};
  drain();
  EXPECT_EQ(shownText(), "180°");
  EXPECT_EQ(power_->rotations.size(), 1u);
}

TEST_F(DisplayRotationSettingsRowTest, BusyLockedOrNotOwningTheControlsShowsTheAngleDisabled) {
  makeRow();
  select(std::string("D1/ab-12"));
  struct Case {
    const char* name;
    std::function<void(bool)> set;
  };
  const std::vector<Case> cases = {
      {"a power change runs", [&](bool on) { power_->isBusy = on; }},
      {"the arrangement is locked", [&](bool on) { model_->busy = on; }},
      {"another process owns the controls", [&](bool on) { power_->controllerAllowed = !on; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(true);
    drain();
    EXPECT_EQ(shownText(), "90°");
    EXPECT_FALSE(picker().isEnabled());
    QMetaObject::invokeMethod(row_->findChild<QObject*>("rotation-state"), "choose", Q_ARG(int, 0));
    c.set(false);
    drain();
    EXPECT_TRUE(picker().isEnabled());
  }
  EXPECT_TRUE(power_->rotations.empty()) << "a disabled row hands nothing on";
  // Without the controls the row stays disabled whatever else holds.
  power_->controllerAllowed = false;
  power_->hosts = std::vector<MacPowerSettingsModel::Host>{host(270)};
  drain();
  EXPECT_EQ(shownText(), "270°");
  EXPECT_FALSE(picker().isEnabled());
}

TEST_F(DisplayRotationSettingsRowTest, AFailedRotationReadIsTheHelpUntilALaterReadSucceeds) {
  makeRow();
  select(std::string("D1/ab-12"));
  auto failed = host(std::nullopt);
  failed.rotationError = "이 Mac의 Tarnwick를 업데이트해 주세요.";
  power_->hosts = std::vector<MacPowerSettingsModel::Host>{failed};
  drain();
  EXPECT_EQ(shownText(), "Unavailable");
  EXPECT_FALSE(picker().isEnabled());
  EXPECT_EQ(help(), "이 Mac의 Tarnwick를 업데이트해 주세요.");
  auto* helpText = row_->findChild<QObject*>("rotation-help")->property("contentItem").value<QObject*>();
  ASSERT_NE(helpText, nullptr);
  EXPECT_EQ(helpText->property("textFormat").toInt(), 0) << "a helper's text is plain text";

  power_->hosts = std::vector<MacPowerSettingsModel::Host>{host(0)};
  drain();
  EXPECT_EQ(shownText(), "0°");
  EXPECT_EQ(help(), "Rotate the selected display");
}

// What the helper, which has no tables, writes when a rotation cannot be
// read or made: Korean sentences, some filled from a template and the part
// given with them, which must still read in the help.
constexpr struct {
  const char* message;
  const char* part;
} kHelperRotationMessages[] = {
    {"화면 회전에 필요한 displayplacer가 설치되어 있지 않습니다.", "displayplacer"},
    {"macOS에 화면 회전을 요청하지 못했습니다 (-50).", "(-50)"},
    {"macOS 화면 회전을 확인하지 못했습니다 (19).", "(19)"},
    {"출력이 허용된 크기를 넘었습니다: displayplacer", ": displayplacer"},
    {"작업 시간이 초과되었습니다: displayplacer", ": displayplacer"},
};

TEST_F(DisplayRotationSettingsRowTest, ShownInEnglishTheHelpersMessagesHoldNoKorean) {
  ASSERT_TRUE(showsEnglish()) << "for the English copy of the tests (KoreanWindows.*)";
  makeRow();
  select(std::string("D1/ab-12"));
  for (const auto& c : kHelperRotationMessages) {
    SCOPED_TRACE(c.message);
    fail(c.message);
    const std::string shown = help().toStdString();
    EXPECT_EQ(textsNotInEnglish({shown}), std::vector<std::string>{});
    EXPECT_NE(shown.find(c.part), std::string::npos) << shown;
  }
}

TEST_F(DisplayRotationSettingsRowTest, ShownInKoreanTheHelpersMessagesReadAsTheHelperWroteThem) {
  ASSERT_TRUE(showsKorean()) << "for the Korean copy of the tests (KoreanWindows.*)";
  makeRow();
  select(std::string("D1/ab-12"));
  for (const auto& c : kHelperRotationMessages) {
    fail(c.message);
    EXPECT_EQ(help().toStdString(), c.message);
  }
}

TEST_F(DisplayRotationSettingsRowTest, TheRowIsDrawnInBothAppearances) {
  select(std::string("D1/ab-12"));
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QQuickItem& row = makeRow(dark);
    const QColor background = dark ? QColor("#1e1e1e") : QColor("#ececec");
    const auto image = OffscreenRendering::grab(row, QSize(400, 40), background);
    ASSERT_TRUE(image) << image.error();
    EXPECT_GT(distinctColours(*image), 4);
    EXPECT_FALSE(OffscreenRendering::pngBytes(*image).isEmpty());
    // The angle is drawn inside the menu.
    QQuickItem& menu = picker();
    const QRect place = menu.mapRectToItem(&row, QRectF(0, 0, menu.width(), menu.height())).toAlignedRect();
    EXPECT_GT(distinctColours(image->copy(place)), 3);
  }
}

}  // namespace
}  // namespace tw::testing
