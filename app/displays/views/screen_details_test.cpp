#include "app/displays/views/screen_details.hpp"

#include <gtest/gtest.h>

#include <QLocale>
#include <QQuickItem>
#include <QQuickWindow>
#include <filesystem>

#include "app/qml/editor_palette.hpp"
#include "app/displays/views/identity_pairing_message.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/displays/views/screen_details_model.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "desk/testing_displays.hpp"
#include "model/profile.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_snapshots.hpp"

namespace tw {
namespace {

using Names = ScreenDetails::Names;

TEST(IdentityPairingMessage, SpellsOutWhatLinkingKeeps) {
  const struct {
    bool offline;
    const char* text;
  } cases[] = {
      {true,
       "Link only if these are the same physical monitor. This keeps the name and position of “A” on M1 and merges "
       "its record with “B” on M2."},
      {false, "Use the name and position of “A” on M1 for this monitor."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((IdentityPairingMessage{"A", "M1", "B", "M2", c.offline}.body(TextTables{})), c.text);
  }
}

// The details of displays of one Mac, "mac-a": its built-in panel and a
// monitor; the committed profile remembers an unidentified monitor at the
// left, so that the monitor has a pairing candidate.
class ScreenDetailsTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    ModelTest::SetUp();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    loader_ = std::make_unique<QmlViewLoader>();
    builtIn_.physicalID = "builtin:mac-a";
    builtIn_.name = "내장 Retina 디스플레이";
    current_.name = "디스플레이 2";
  }
  void TearDown() override {
    item_.reset();
    testing::closeWindow(window_);
    QLocale::setDefault(QLocale::c());
  }

  QuorvaneModel& desk() {
    auto& model = make();
    Profile profile;
    profile.name = "내 책상";
    profile.positions = {{builtIn_.physicalID, builtIn_.frame}, {old_.physicalID, old_.frame}};
    profile.screenRecords = std::map<std::string, Screen>{{old_.physicalID, old_}};
    write(std::filesystem::relative(model.profileFile(model.profileName), storage_).string(),
          json::encode(profile, DateForm::referenceSeconds));
    const auto local = testing::makeSnapshot("mac-a", {builtIn_, current_});
    model.accept(MacObservation{local, {local}, {{"mac-a", ""}}}, true, Date{});
    return model;
  }

  // Opens the details of `screen` in a shown window, the saves and pairings
  // it starts recorded.
  void open(QuorvaneModel& model, const Screen& screen) {
    ScreenDetails::Tasks tasks{[this](std::optional<Names> base) { saves_.push_back(std::move(base)); },
                               [this](const Screen& remembered, const Screen& other) {
                                 pairings_.emplace_back(remembered.id(), other.id());
                               }};
    auto made = ScreenDetails{model, screen, tasks}.make(*loader_, true);
    ASSERT_TRUE(made) << made.error();
    item_ = std::move(*made);
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(int(ScreenDetails::width), 320);
    item_->setParentItem(window_->contentItem());
    item_->setSize(QSizeF(ScreenDetails::width, 320));
    window_->show();
    window_->requestActivate();
    testing::drainEvents();
  }

  QQuickItem* child(const char* name) const { return item_->findChild<QQuickItem*>(name); }
  ScreenDetailsModel& details() const { return *item_->findChild<ScreenDetailsModel*>(); }
  QString field() const { return child("nameField")->property("text").toString(); }
  void selectAllAndType(const QString& text) {
    QMetaObject::invokeMethod(child("nameField"), "selectAll");
    testing::typeText(*window_, text);
  }
  void clickOn(const char* name) {
    QQuickItem* target = child(name);
    testing::click(*window_, target->mapToScene(QPointF(target->width() / 2, target->height() / 2)));
    testing::drainEvents();
  }

  Screen builtIn_ = testing::makePrimaryScreen("mac-a", "A1", {0, 0, 1512, 982});
  Screen current_ = testing::external("mac-a", "A2", testing::kEdid, {1512, 0, 2560, 1440});
  Screen old_ = testing::unidentified("mac-a", "old", {-1920, 0, 1920, 1080});

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> item_;
  std::vector<std::optional<Names>> saves_;
  std::vector<std::pair<std::string, std::string>> pairings_;
};

TEST_F(ScreenDetailsTest, TheFactsFollowTheHardwareAndTheIdentifier) {
  auto& model = make();
  const auto rank = [](bool builtIn) {
    return builtIn ? "Moves before external displays when connections change."
                   : "Larger external displays keep their positions first.";
  };
  const struct {
    const char* physicalID;
    std::optional<DisplayHardware> hardware;
    const char* icon;
    QStringList facts;
  } cases[] = {
      {"edid:1:2:3", DisplayHardware{.widthMM = 597, .heightMM = 336, .pixelWidth = 3840, .pixelHeight = 2160},
       "display", {"About 27.0 in (macOS estimate)", "3840 × 2160 px", rank(false)}},
      {"edid:1:2:3", DisplayHardware{.widthMM = 100, .heightMM = 60, .pixelWidth = 800, .pixelHeight = 480}, "display",
       {"800 × 480 px", rank(false)}},
      {"edid:1:2:3", std::nullopt, "display", {}},
      // The icon follows the identifier, the rank line the hardware's flag.
      {"builtin:mac-a", DisplayHardware{.builtIn = false, .pixelWidth = -1, .pixelHeight = 0}, "laptopcomputer",
       {"0 × 0 px", rank(false)}},
      {"builtin:mac-a", DisplayHardware{.builtIn = true, .widthMM = 302, .heightMM = 196, .pixelWidth = 3024,
                                        .pixelHeight = 1964},
       "laptopcomputer", {"About 14.2 in (macOS estimate)", "3024 × 1964 px", rank(true)}},
  };
  for (const auto& c : cases) {
    Screen screen = current_;
    screen.physicalID = c.physicalID;
    screen.hardware = c.hardware;
    ScreenDetailsModel shown(model, screen, {});
    EXPECT_EQ(shown.icon(), c.icon) << c.physicalID;
    EXPECT_EQ(shown.facts(), c.facts) << c.physicalID;
  }
}

TEST_F(ScreenDetailsTest, RenamingFollowsTheFieldAndReturnSavesTwiceAgainstTheOpeningBase) {
  auto& model = desk();
  const Names opening = model.baselineAliases;
  open(model, current_);
  model.showInspector = true;

  // Opening focuses the field, which shows the long title.
  EXPECT_TRUE(child("nameField")->hasActiveFocus());
  EXPECT_EQ(field(), "Display 2");
  EXPECT_EQ(child("placeholder")->property("text").toString(), "Display 2");
  EXPECT_FALSE(child("placeholder")->isVisible());
  EXPECT_FALSE(child("restoreButton")->isEnabled());

  // Each keystroke renames the tile at once.
  selectAllAndType("Desk");
  EXPECT_EQ(model.aliases->at(current_.physicalID), "Desk");
  EXPECT_EQ(model.displayTitle(current_, true), "Desk");
  EXPECT_TRUE(child("restoreButton")->isEnabled());
  model.busy = true;
  EXPECT_FALSE(child("restoreButton")->isEnabled());
  EXPECT_FALSE(child("nameField")->isEnabled());
  model.busy = false;

  // The default name typed back removes the custom name.
  selectAllAndType("Display 2");
  EXPECT_FALSE(model.aliases->contains(current_.physicalID));
  EXPECT_FALSE(model.hasCustomName(current_));

  // Only spaces, then Return: no custom name, the inspector closed, and two
  // saves against the base taken at opening, though the model's moved on.
  selectAllAndType("Desk");
  model.baselineAliases = {{"elsewhere", "other"}};
  selectAllAndType("   ");
  EXPECT_FALSE(model.aliases->contains(current_.physicalID));
  EXPECT_TRUE(saves_.empty());
  testing::pressKey(*window_, Qt::Key_Return);
  EXPECT_FALSE(model.showInspector.get());
  ASSERT_EQ(saves_.size(), 2u);
  EXPECT_EQ(saves_[0], opening);
  EXPECT_EQ(saves_[1], opening);
  EXPECT_EQ(field(), "   ");

  // Hidden afterwards, the panel saves no third time.
  window_->hide();
  testing::drainEvents();
  EXPECT_EQ(saves_.size(), 2u);
}

TEST_F(ScreenDetailsTest, RestoringResetsTheNameAndSavesAgainstTheModelsOwnBase) {
  auto& model = desk();
  model.aliases = {{current_.physicalID, "Desk"}};
  open(model, current_);
  EXPECT_EQ(field(), "Desk");
  ASSERT_TRUE(child("restoreButton")->isEnabled());
  clickOn("restoreButton");
  EXPECT_FALSE(model.hasCustomName(current_));
  EXPECT_EQ(field(), "Display 2");
  ASSERT_EQ(saves_.size(), 1u);
  EXPECT_EQ(saves_[0], std::nullopt);
  EXPECT_FALSE(child("restoreButton")->isEnabled());

  // Going out of view saves against the opening base.
  item_.reset();
  ASSERT_EQ(saves_.size(), 2u);
  EXPECT_TRUE(saves_[1].has_value());
}

TEST_F(ScreenDetailsTest, LinkingAsksFirstAndPairsTheCandidateWithTheDisplay) {
  auto& model = desk();
  model.aliases = {{old_.physicalID, "<i>Desk</i>"}};
  open(model, current_);
  QQuickItem* menu = child("linkMenu");
  ASSERT_TRUE(menu->isVisible());
  EXPECT_TRUE(menu->isEnabled());
  const auto titles = details().candidateTitles();
  ASSERT_EQ(titles, QStringList{"<i>Desk</i> · mac-a"});
  model.dirty = true;
  EXPECT_TRUE(menu->isVisible());
  EXPECT_FALSE(menu->isEnabled());
  details().chooseCandidate(0);
  EXPECT_FALSE(details().confirming());
  model.dirty = false;

  // Any dismissal clears the candidate.
  details().chooseCandidate(0);
  ASSERT_TRUE(details().confirming());
  testing::drainEvents();
  auto* confirmation = item_->findChild<QObject*>("confirmation");
  EXPECT_TRUE(confirmation->property("opened").toBool() || confirmation->property("visible").toBool());
  EXPECT_EQ(details().confirmationMessage(), "Use the name and position of “<i>Desk</i>” on mac-a for this monitor.");
  testing::pressKey(*window_, Qt::Key_Escape);
  testing::drainEvents();
  EXPECT_FALSE(details().confirming());
  EXPECT_TRUE(pairings_.empty());

  details().chooseCandidate(0);
  details().setConfirming(true);
  EXPECT_TRUE(details().confirming());
  details().linkDisplays();
  EXPECT_FALSE(details().confirming());
  ASSERT_EQ(pairings_.size(), 1u);
  EXPECT_EQ(pairings_[0], std::make_pair(old_.id(), current_.id()));
}

TEST_F(ScreenDetailsTest, TheConfirmationOfADisconnectedDisplayNamesBoth) {
  auto& model = desk();
  Screen away = current_;
  away.connected = false;
  ScreenDetailsModel shown(model, away, {});
  ASSERT_FALSE(model.pairingCandidates(current_).empty());
  shown.chooseCandidate(0);
  ASSERT_TRUE(shown.confirming());
  EXPECT_TRUE(shown.confirmationMessage().startsWith("Link only if these are the same physical monitor."));
}

TEST_F(ScreenDetailsTest, NoCandidatesNoMenuAndNamesStayPlainText) {
  auto& model = desk();
  model.aliases = {{builtIn_.physicalID, "<i>Desk</i>"}};
  builtIn_.macName = "<b>Studio</b>";
  open(model, builtIn_);
  EXPECT_FALSE(child("linkMenu")->isVisible());
  EXPECT_EQ(field(), "<i>Desk</i>");
  EXPECT_EQ(child("macName")->property("text").toString(), "<b>Studio</b>");
  // Every text that shows a name draws it as plain text.
  for (auto* text : item_->findChildren<QQuickItem*>()) {
    if (text->inherits("QQuickText") && text->property("text").toString().contains('<')) {
      EXPECT_EQ(text->property("textFormat").toInt(), 0) << text->objectName().toStdString();
    }
  }
  EXPECT_EQ(child("icon")->property("symbol").toString(), "laptopcomputer");
  // The panel is 254 points wide with 18 points of padding, centred.
  const QRectF stack = child("stack")->mapRectToItem(item_.get(), child("stack")->boundingRect());
  EXPECT_DOUBLE_EQ(stack.left(), 18 + 18);
  EXPECT_DOUBLE_EQ(stack.width(), 254 - 36);
}

TEST_F(ScreenDetailsTest, ThePanelDrawsOverTheWindowBackgroundOfEitherScheme) {
  auto& model = desk();
  current_.hardware = DisplayHardware{.widthMM = 597, .heightMM = 336, .pixelWidth = 3840, .pixelHeight = 2160};
  for (bool dark : {true, false}) {
    auto item = ScreenDetails{model, current_}.make(*loader_, dark);
    ASSERT_TRUE(item) << item.error();
    const QColor ground = loader_->palette(dark).windowBackground();
    const auto image =
        OffscreenRendering::grab(**item, QSize(ScreenDetails::width, ScreenDetails::height), ground);
    ASSERT_TRUE(image);
    EXPECT_EQ(QColor(image->pixel(2, 2)), ground);
    // The header's text and the field stand in their rows.
    int inked = 0;
    for (int x = 70; x < 200; ++x) inked += QColor(image->pixel(x, 26)) != ground;
    EXPECT_GT(inked, 5) << dark;
    EXPECT_NE(QColor(image->pixel(60, 150)), ground) << dark;
  }
  EXPECT_NE(loader_->palette(true).label(), loader_->palette(false).label());
}

}  // namespace
}  // namespace tw
