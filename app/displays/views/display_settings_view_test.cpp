#include "app/displays/views/display_settings_view.hpp"

#include <gtest/gtest.h>

#include <QLocale>
#include <QQuickItem>
#include <QQuickWindow>
#include <functional>
#include <string>
#include <vector>

#include "app/displays/views/display_settings_view_state.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"

namespace tw {
namespace {

using Calls = std::vector<std::string>;

DisplaySettingsPresentation studio() {
  DisplaySettingsPresentation p;
  p.editableDisplayName = "Studio Display";
  p.displayName = "Studio";
  p.hasCustomName = true;
  p.canEditName = true;
  p.displayChoices = {{"mac-a/A1", "Panel", false}, {"mac-a/A2", "Studio", true}};
  p.pairingChoices = {{"mac-a/old", "LG HDR 4K · Studio Mac", false}};
  p.canPairIdentity = true;
  p.showDisplaySwitcher = true;
  p.roleTitle = "Extended display";
  p.roles = {{"main", "Main display", false, true},
             {"extend", "Extended display", true, true},
             {"mirror:A1", "Mirror Panel", false, false}};
  p.sliderValue = 1;
  p.sliderMaximum = 3;
  p.sliderEnabled = true;
  p.available = true;
  return p;
}

// A view whose callbacks write what they were called with into `calls`.
DisplaySettingsView recorded(Calls& calls, DisplaySettingsPresentation p = studio(), const std::string& tag = "") {
  const auto say = [&calls, tag](std::string text) { calls.push_back(tag + text); };
  DisplaySettingsView view;
  view.presentation = std::move(p);
  view.onSelectDisplay = [say](const std::string& id) { say("select:" + id); };
  view.onRename = [say](const std::string& name) { say("rename:" + name); };
  view.onResetName = [say] { say("reset"); };
  view.onRole = [say](const std::string& id) { say("role:" + id); };
  view.onIndividual = [say](bool on) { say(on ? "individual:on" : "individual:off"); };
  view.onSlider = [say](double stop) { say("slider:" + std::to_string(int(stop))); };
  view.onPairIdentity = [say](const std::string& id) { say("pair:" + id); };
  return view;
}

// The rename protocol on the view state alone: each script acts as the
// view's QML would and leaves the callbacks it caused.
TEST(DisplaySettingsViewState, RenameCommitsOnceWithTheStoredNameForAnUnchangedDraft) {
  const struct {
    const char* name;
    std::function<void(DisplaySettingsViewState&)> script;
    Calls calls;
  } cases[] = {
      {"unchanged draft, Return",
       [](auto& s) {
         s.beginNameEditing();
         s.finishNameEditing();
       },
       {"rename:Studio Display"}},
      {"only outer spaces and line breaks added",
       [](auto& s) {
         s.beginNameEditing();
         s.setDraftName(" \n Studio\t\n");
         s.finishNameEditing();
       },
       {"rename:Studio Display"}},
      {"cleared field, Return",
       [](auto& s) {
         s.beginNameEditing();
         s.setDraftName("");
         s.finishNameEditing();
       },
       {"rename:"}},
      {"new name, trimmed",
       [](auto& s) {
         s.beginNameEditing();
         s.setDraftName("  Left Monitor ");
         s.finishNameEditing();
       },
       {"rename:Left Monitor"}},
      {"Escape, then the focus loss it causes",
       [](auto& s) {
         s.beginNameEditing();
         s.setDraftName("Changed");
         s.cancelNameEditing();
         s.setNameFocused(false);
       },
       {}},
      {"focus leaves the field",
       [](auto& s) {
         s.beginNameEditing();
         s.setDraftName("Changed");
         s.setNameFocused(false);
         s.setNameFocused(false);
         s.finishNameEditing();
       },
       {"rename:Changed"}},
      {"Return, then the focus loss it causes",
       [](auto& s) {
         s.beginNameEditing();
         s.finishNameEditing();
         s.setNameFocused(false);
       },
       {"rename:Studio Display"}},
      {"Restore Original Name with the field open",
       [](auto& s) {
         s.beginNameEditing();
         s.setDraftName("Changed");
         s.restoreOriginalName();
         s.setNameFocused(false);
       },
       {"reset"}},
      {"beginning again resets the draft",
       [](auto& s) {
         s.beginNameEditing();
         s.setDraftName("Changed");
         s.beginNameEditing();
         s.finishNameEditing();
       },
       {"rename:Studio Display"}},
  };
  for (const auto& c : cases) {
    Calls calls;
    DisplaySettingsViewState state(recorded(calls));
    c.script(state);
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_FALSE(state.editingName()) << c.name;
    EXPECT_FALSE(state.nameFocused()) << c.name;
  }
}

TEST(DisplaySettingsViewState, WithoutAStoredNameTheShownOneIsSentAndNoEditingWithoutLeave) {
  Calls calls;
  auto p = studio();
  p.editableDisplayName.reset();
  DisplaySettingsViewState state(recorded(calls, p));
  state.beginNameEditing();
  EXPECT_EQ(state.draftName(), "Studio");
  EXPECT_TRUE(state.editingName());
  EXPECT_TRUE(state.nameFocused());
  state.finishNameEditing();
  EXPECT_EQ(calls, (Calls{"rename:Studio"}));

  p.canEditName = false;
  state.update(recorded(calls, p));
  state.beginNameEditing();
  EXPECT_FALSE(state.editingName());
  state.restoreOriginalName();
  EXPECT_EQ(calls, (Calls{"rename:Studio"}));
}

TEST(DisplaySettingsViewState, TheCommitKeepsWhatWasCurrentWhenEditingBegan) {
  Calls calls;
  DisplaySettingsViewState state(recorded(calls));
  state.beginNameEditing();

  // Focused: a new presentation and callbacks change neither the comparison
  // nor where the name goes.
  auto renamed = studio();
  renamed.displayName = "Elsewhere";
  renamed.editableDisplayName = "Elsewhere";
  state.update(recorded(calls, renamed, "new "));
  EXPECT_TRUE(state.editingName());
  state.finishNameEditing();
  EXPECT_EQ(calls, (Calls{"rename:Studio Display"}));

  // Unfocused: the name changing closes the field without a commit.
  calls.clear();
  state.beginNameEditing();
  state.setNameFocused(false);
  EXPECT_EQ(calls, (Calls{"new rename:Elsewhere"}));
  calls.clear();
  state.beginNameEditing();
  state.update(recorded(calls, studio()));
  EXPECT_TRUE(state.editingName()) << "the field still holds the focus";
}

TEST(DisplaySettingsViewState, AnOpenFieldThatNeverGotTheFocusClosesWhenTheNameChanges) {
  Calls calls;
  DisplaySettingsViewState state(recorded(calls));
  state.beginNameEditing();
  state.focusUnavailable();
  ASSERT_TRUE(state.editingName());
  EXPECT_FALSE(state.nameFocused());

  auto same = studio();
  same.sliderValue = 2;
  state.update(recorded(calls, same));
  EXPECT_TRUE(state.editingName()) << "only a changed name closes it";

  auto renamed = studio();
  renamed.displayName = "Elsewhere";
  state.update(recorded(calls, renamed));
  EXPECT_FALSE(state.editingName());
  EXPECT_TRUE(calls.empty());
}

// The view in a shown window, driven by key, focus and mouse events.
class DisplaySettingsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    loader_ = std::make_unique<QmlViewLoader>();
  }
  void TearDown() override {
    item_.reset();
    testing::closeWindow(window_);
    QLocale::setDefault(QLocale::c());
  }

  void open(const DisplaySettingsView& view) {
    auto made = view.make(*loader_, false);
    ASSERT_TRUE(made) << made.error();
    item_ = std::move(*made);
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(480, 420);
    item_->setParentItem(window_->contentItem());
    item_->setPosition(QPointF(30, 30));
    item_->setSize(QSizeF(420, 360));
    window_->show();
    window_->requestActivate();
    testing::drainEvents();
  }

  template <class T = QQuickItem>
  T* child(const char* name) const {
    return item_->findChild<T*>(name);
  }
  DisplaySettingsViewState& state() const { return *item_->findChild<DisplaySettingsViewState*>(); }
  QPointF centre(QQuickItem* target) const {
    return target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
  }
  // Positioners and menus lay out when the window draws: each click draws
  // the window first, so that it lands where the user sees the target.
  void clickOn(QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    (void)window_->grabWindow();
    testing::click(*window_, centre(target));
    testing::drainEvents();
  }
  void rightClickTitle() {
    (void)window_->grabWindow();
    const QPointF at = centre(child("titleLine"));
    QMouseEvent press(QEvent::MouseButtonPress, at, window_->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, window_->mapToGlobal(at), Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(window_.get(), &release);
    testing::drainEvents();
    (void)window_->grabWindow();
  }
  // The context menu's entries, in order, by object name.
  std::vector<QQuickItem*> menuEntries() const {
    std::vector<QQuickItem*> list;
    auto* menu = child<QObject>("contextMenu");
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
      QQuickItem* entry = nullptr;
      QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
      list.push_back(entry);
    }
    return list;
  }
  static std::vector<std::string> names(const std::vector<QQuickItem*>& entries) {
    std::vector<std::string> list;
    for (auto* entry : entries) list.push_back(entry->objectName().toStdString());
    return list;
  }

  Calls calls_;
  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<QQuickWindow> window_;
  std::unique_ptr<QQuickItem> item_;
};

TEST_F(DisplaySettingsViewTest, ClickingTheNameOpensTheFocusedFieldAndReturnCommitsOnce) {
  open(recorded(calls_));
  EXPECT_EQ(child("titleText")->property("text").toString(), "Studio");
  EXPECT_EQ(child("titleText")->property("textFormat").toInt(), int(Qt::PlainText));
  EXPECT_EQ(child("titleText")->property("tip").toString(), "Click to rename");
  clickOn(child("titleText"));
  QQuickItem* field = child("nameField");
  ASSERT_TRUE(field->isVisible());
  EXPECT_TRUE(field->hasActiveFocus());
  EXPECT_EQ(field->property("text").toString(), "Studio");

  QMetaObject::invokeMethod(field, "selectAll");
  testing::typeText(*window_, "Desk");
  testing::pressKey(*window_, Qt::Key_Return);
  testing::drainEvents();
  EXPECT_EQ(calls_, (Calls{"rename:Desk"})) << "Return and the focus loss it causes commit once";
  EXPECT_FALSE(field->isVisible());
  EXPECT_FALSE(field->hasActiveFocus());
}

TEST_F(DisplaySettingsViewTest, EscapeClosesWithoutACallbackAndAClickOutsideCommitsOnce) {
  open(recorded(calls_));
  clickOn(child("titleText"));
  testing::typeText(*window_, "x");
  testing::pressKey(*window_, Qt::Key_Escape);
  testing::drainEvents();
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(state().editingName());

  clickOn(child("titleText"));
  ASSERT_TRUE(child("nameField")->hasActiveFocus());
  // The form's margin, beside every control.
  (void)window_->grabWindow();
  testing::click(*window_, child("form")->mapToScene(QPointF(25, 25)));
  testing::drainEvents();
  EXPECT_EQ(calls_, (Calls{"rename:Studio Display"})) << "the unchanged draft sends the stored name";
  EXPECT_FALSE(state().editingName());

  // While another window is active the field opens without the focus, and
  // the name changing closes it without a commit.
  QQuickWindow other;
  other.resize(50, 50);
  other.show();
  other.requestActivate();
  testing::drainEvents();
  calls_.clear();
  state().beginNameEditing();
  EXPECT_TRUE(state().editingName());
  EXPECT_FALSE(state().nameFocused());
  auto renamed = studio();
  renamed.displayName = "Elsewhere";
  recorded(calls_, renamed).update(*item_);
  EXPECT_FALSE(state().editingName());
  EXPECT_TRUE(calls_.empty());
  other.hide();
  recorded(calls_).update(*item_);
  window_->requestActivate();
  testing::drainEvents();

  // A name the user may not edit does not open on a click.
  auto locked = studio();
  locked.canEditName = false;
  recorded(calls_, locked).update(*item_);
  clickOn(child("titleText"));
  EXPECT_FALSE(state().editingName());
}

TEST_F(DisplaySettingsViewTest, TheContextMenuListsItsEntriesByThePresentation) {
  const struct {
    const char* name;
    std::function<void(DisplaySettingsPresentation&)> change;
    std::vector<std::string> entries;
    bool linkEnabled;
  } cases[] = {
      {"everything", [](auto&) {},
       {"renameEntry", "restoreEntry", "linkEntry", "switcherSeparator", "switcherChoice", "switcherChoice"}, true},
      {"no pairing choices", [](auto& p) { p.pairingChoices.clear(); },
       {"renameEntry", "restoreEntry", "switcherSeparator", "switcherChoice", "switcherChoice"}, false},
      {"pairing held back", [](auto& p) { p.canPairIdentity = false; },
       {"renameEntry", "restoreEntry", "linkEntry", "switcherSeparator", "switcherChoice", "switcherChoice"}, false},
      {"no switcher", [](auto& p) { p.showDisplaySwitcher = false; }, {"renameEntry", "restoreEntry", "linkEntry"},
       true},
  };
  for (const auto& c : cases) {
    auto p = studio();
    c.change(p);
    open(recorded(calls_, p));
    rightClickTitle();
    const auto entries = menuEntries();
    EXPECT_EQ(names(entries), c.entries) << c.name;
    for (auto* entry : entries) {
      if (entry->objectName() == "linkEntry") {
        EXPECT_EQ(entry->isEnabled(), c.linkEnabled) << c.name;
      }
    }
    item_.reset();
    testing::closeWindow(window_);
  }
}

TEST_F(DisplaySettingsViewTest, MenuEntriesCallTheirCallbacks) {
  open(recorded(calls_));
  rightClickTitle();
  auto entries = menuEntries();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_FALSE(entries[4]->property("checked").toBool());
  EXPECT_TRUE(entries[5]->property("checked").toBool()) << "the selected display shows a check mark";
  EXPECT_EQ(entries[5]->property("text").toString(), "Studio");
  clickOn(entries[5]);
  EXPECT_EQ(calls_, (Calls{"select:mac-a/A2"})) << "choosing the selected display still selects it";

  // Restore Original Name with the field open: only the reset.
  calls_.clear();
  clickOn(child("titleText"));
  testing::typeText(*window_, "x");
  rightClickTitle();
  EXPECT_TRUE(state().editingName()) << "opening the menu does not commit";
  clickOn(menuEntries()[1]);
  EXPECT_EQ(calls_, (Calls{"reset"}));
  EXPECT_FALSE(state().editingName());

  // Rename from the menu opens the field.
  rightClickTitle();
  clickOn(menuEntries()[0]);
  EXPECT_TRUE(state().editingName());
  EXPECT_TRUE(child("nameField")->hasActiveFocus());
}

// What the views' scripts report while a test runs.
std::vector<std::string>* reportedScriptErrors = nullptr;
void keepScriptErrors(QtMsgType, const QMessageLogContext&, const QString& message) {
  if (reportedScriptErrors && message.contains("Error:")) reportedScriptErrors->push_back(message.toStdString());
}

// The view goes whenever the selected display changes: its slider leaves
// the window as it goes, with no script left running against what is gone.
TEST_F(DisplaySettingsViewTest, TheViewGoesAwayWithoutAScriptError) {
  std::vector<std::string> errors;
  reportedScriptErrors = &errors;
  const QtMessageHandler previous = qInstallMessageHandler(keepScriptErrors);
  open(recorded(calls_));
  item_.reset();
  testing::drainEvents();
  qInstallMessageHandler(previous);
  reportedScriptErrors = nullptr;
  EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST_F(DisplaySettingsViewTest, TheFormIsAsTallAsItsOptionalRowsMake) {
  QQuickItem rotation;
  const struct {
    bool resizing;
    bool rotationRow;
    double height;
  } cases[] = {{false, false, 200}, {false, true, 240}, {true, false, 296}, {true, true, 336}};
  for (const auto& c : cases) {
    auto view = recorded(calls_);
    if (c.resizing) view.windowWidthResizing = DisplaySettingsView::FlagBinding{};
    if (c.rotationRow) view.rotationControl = &rotation;
    open(view);
    EXPECT_EQ(child("form")->height(), c.height) << c.resizing << c.rotationRow;
    EXPECT_EQ(child("rotationSlot")->isVisible(), c.rotationRow);
    if (c.rotationRow) {
      EXPECT_EQ(rotation.parentItem(), child("rotationSlot"));
    }
    rotation.setParentItem(nullptr);
    item_.reset();
    testing::closeWindow(window_);
  }
}

TEST_F(DisplaySettingsViewTest, AnUnconfirmedPreviewDisablesEveryControlOfTheForm) {
  auto p = studio();
  p.pendingSeconds = 12;
  p.restriction = "Apply or revert your edits first.";
  open(recorded(calls_, p));
  EXPECT_FALSE(child("rolePicker")->isEnabled());
  EXPECT_FALSE(child("individualBox")->isEnabled());
  EXPECT_FALSE(child("sliderSlot")->childItems().front()->isEnabled());
  EXPECT_EQ(child("rolePicker")->property("tip").toString(), "Apply or revert your edits first.");
  EXPECT_EQ(child("individualBox")->property("tip").toString(), "Apply or revert your edits first.");

  p.pendingSeconds.reset();
  p.restriction.reset();
  recorded(calls_, p).update(*item_);
  testing::drainEvents();
  EXPECT_TRUE(child("rolePicker")->isEnabled());
  EXPECT_TRUE(child("individualBox")->isEnabled());
  EXPECT_TRUE(child("sliderSlot")->childItems().front()->isEnabled());
  EXPECT_EQ(child("rolePicker")->property("tip").toString(), "Display role");
  EXPECT_EQ(child("individualBox")->property("tip").toString(), "Adjust this display’s text size on its own.");
}

TEST_F(DisplaySettingsViewTest, TheRolePickerShowsThePresentationsRoleAndTakesOnlyEnabledOnes) {
  open(recorded(calls_));
  QQuickItem* picker = child("rolePicker");
  EXPECT_EQ(picker->property("currentIndex").toInt(), 1);
  EXPECT_EQ(picker->property("displayText").toString(), "Extended display");
  state().chooseRole("mirror:A1");
  state().chooseRole("extend");
  state().chooseRole("main");
  EXPECT_EQ(calls_, (Calls{"role:main"})) << "a disabled role and the selected one call nothing";

  auto none = studio();
  none.roles[1].selected = false;
  recorded(calls_, none).update(*item_);
  testing::drainEvents();
  EXPECT_EQ(state().roleSelection(), "");
  EXPECT_EQ(picker->property("currentIndex").toInt(), -1);

  auto empty = studio();
  empty.roles.clear();
  empty.roleTitle = "Unavailable";
  recorded(calls_, empty).update(*item_);
  testing::drainEvents();
  EXPECT_EQ(picker->property("displayText").toString(), "Unavailable");
  EXPECT_EQ(picker->property("currentIndex").toInt(), 0);
  EXPECT_FALSE(picker->isEnabled());
}

TEST_F(DisplaySettingsViewTest, TheCheckboxAndSliderHandTheirValuesOn) {
  auto p = studio();
  open(recorded(calls_, p));
  clickOn(child("individualBox"));
  EXPECT_EQ(calls_, (Calls{"individual:on"}));
  EXPECT_FALSE(child("individualBox")->property("checked").toBool()) << "the box shows the presentation";

  calls_.clear();
  QQuickItem* slider = child("sliderSlot")->childItems().front();
  EXPECT_EQ(slider->property("value").toDouble(), 1);
  EXPECT_EQ(slider->property("maximum").toDouble(), 3);
  slider->forceActiveFocus();
  testing::pressKey(*window_, Qt::Key_Right);
  testing::drainEvents();
  EXPECT_EQ(calls_, (Calls{"slider:2"}));

  p.individualEnabled = false;
  recorded(calls_, p).update(*item_);
  testing::drainEvents();
  EXPECT_FALSE(child("individualBox")->isEnabled());
  EXPECT_EQ(slider->property("value").toDouble(), 1) << "the slider shows the presentation's stop again";
}

}  // namespace
}  // namespace tw
