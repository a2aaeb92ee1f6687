// The public update sheet drawn offscreen over a model driven by doubles
// (running build 41 "2.3.0", English labels): what each phase shows, its
// keys, the version line, the wrapped message, and the work stopped when
// the sheet goes.

#include "app/shell/views/public_update_view.hpp"

#include "app/shell/views/public_update_answers.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "app/qml/testing_korean_texts.hpp"
#include "app/qml/testing_sheet.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "update/public_update_model.hpp"
#include "update/testing_public_update_model.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Phase = PublicUpdateModel::Phase;

// A model that also shows a text of the test's choosing.
class TextShowingModel : public PublicUpdateModel {
 public:
  using PublicUpdateModel::PublicUpdateModel;
  void show(Phase phase, std::string message) { publish(phase, std::move(message)); }
};

class PublicUpdateViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = guiApplicationForTest();
    if (!hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    loader_ = std::make_unique<QmlViewLoader>();
    installation_->root = fs::path(dir_.path().toStdString());
    writeRunningBundle(installation_->bundle(), "41", "2.3.0");
  }
  void TearDown() override {
    closeSheet();
    loader_.reset();
  }

  void open() {
    closeSheet();
    *service_ = FakeReleaseService{};
    *stage_ = FakePublicStage{};
    dismissals_ = 0;
    model_ = std::make_unique<TextShowingModel>(fakeEnvironment(service_, installation_, stage_), tables_);
    auto made = PublicUpdateView{*model_, [this] { ++dismissals_; }, &tables_}.make(*loader_);
    ASSERT_TRUE(made) << made.error();
    sheet_ = std::move(*made);
  }
  void closeSheet() {
    if (window_) {
      if (sheet_) sheet_->setParentItem(nullptr);
      closeWindow(window_);
    }
    sheet_.reset();
    model_.reset();
    // A download held by the double ends now, so that its task finishes too.
    if (stage_->finish) std::exchange(stage_->finish, nullptr)();
    for (size_t i = 0; i < service_->held.size(); ++i) {
      if (!service_->held[i]->future().isFinished()) service_->release(i, publicRelease());
    }
    drainEvents();
  }
  void show() { window_ = showSheet(*sheet_, PublicUpdateView::size.width, PublicUpdateView::size.height); }

  // Drives the model into `phase` with the doubles' answers.
  void reach(Phase phase) {
    switch (phase) {
      case Phase::checking:
        service_->hold = true;
        break;
      case Phase::current:
        service_->answer = publicRelease(40);
        break;
      case Phase::failed:
        service_->answer = Unexpected{PublicUpdateCheckFailure(PublicUpdateError::unavailable)};
        break;
      default:
        break;
    }
    model_->check();
    drainEvents();
    if (phase == Phase::downloading || phase == Phase::installing) {
      stage_->hold = phase == Phase::downloading;
      model_->install();
    }
    EXPECT_TRUE(spinUntil([&] { return model_->phase() == phase; }));
    if (phase == Phase::downloading) EXPECT_TRUE(spinUntil([&] { return bool(stage_->finish); }));
    drainEvents();
  }

  QQuickItem* named(const char* name) const { return sheet_->findChild<QQuickItem*>(name); }
  bool shows(const char* name) const { return showsItem(*sheet_, name); }
  QString textOf(const char* name) const { return named(name)->property("text").toString(); }
  // Lays the sheet out at its size: the layouts place their items while drawing.
  void layOut() {
    drainEvents();
    if (window_) {
      (void)window_->grabWindow();
    } else {
      (void)OffscreenRendering::grab(*sheet_, QSize(460, 240), Qt::black);
    }
  }
  // The buttons shown, leading to trailing.
  std::vector<QQuickItem*> buttons() {
    layOut();
    return shownButtons(*sheet_);
  }
  QStringList buttonTitles() { return titlesOf(buttons()); }
  void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    pressKey(*window_, key, modifiers);
    drainEvents();
  }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
  QTemporaryDir dir_;
  TextTables tables_;  // no tables: the English keys themselves
  std::shared_ptr<FakeReleaseService> service_ = std::make_shared<FakeReleaseService>();
  std::shared_ptr<FakePublicInstallation> installation_ = std::make_shared<FakePublicInstallation>();
  std::shared_ptr<FakePublicStage> stage_ = std::make_shared<FakePublicStage>();
  std::unique_ptr<TextShowingModel> model_;
  std::unique_ptr<QQuickItem> sheet_;
  std::unique_ptr<QQuickWindow> window_;
  int dismissals_ = 0;
};

TEST_F(PublicUpdateViewTest, EachPhaseShowsItsButtonsAndContent) {
  struct Case {
    Phase phase;
    QStringList buttons;
    bool spinner;
    bool progress;
  };
  const std::vector<Case> cases{
      {Phase::checking, {"Close"}, true, false},
      {Phase::current, {"Close"}, false, false},
      {Phase::available, {"Close", "Download and Install"}, false, false},
      {Phase::downloading, {"Close"}, false, true},
      {Phase::installing, {}, true, false},
      {Phase::failed, {"Close", "Check Again"}, false, false},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(static_cast<int>(one.phase));
    open();
    reach(one.phase);
    EXPECT_EQ(buttonTitles(), one.buttons);
    const auto shown = buttons();
    if (!shown.empty()) EXPECT_NEAR(trailingEdge(*sheet_, *shown.back()), 460 - 24, 0.5);
    EXPECT_EQ(shows("spinner"), one.spinner);
    EXPECT_EQ(shows("progress"), one.progress);
    EXPECT_EQ(textOf("title"), "Update");
    EXPECT_EQ(named("title")->property("font").value<QFont>().bold(), true);
    EXPECT_EQ(textOf("version"), "Current version 2.3.0");
    EXPECT_EQ(textOf("message").toStdString(), model_->message());
  }
}

TEST_F(PublicUpdateViewTest, AnswersFromOutsidePressTheButtonsTheSheetDraws) {
  const auto answersOf = [this] {
    return PublicUpdateAnswers(*model_, PublicUpdateView::labels(tables_), PublicUpdateView::versionLine(*model_, tables_),
                               [this] { ++dismissals_; });
  };
  const auto listedTitles = [](const platform::PanelControls& controls) {
    QStringList titles;
    for (const auto& button : controls.buttons) titles.push_back(QString::fromStdString(button.title));
    return titles;
  };
  for (const Phase phase : {Phase::checking, Phase::available, Phase::downloading, Phase::installing, Phase::failed}) {
    SCOPED_TRACE(static_cast<int>(phase));
    open();
    reach(phase);
    const auto controls = answersOf().controls();
    EXPECT_EQ(listedTitles(controls), buttonTitles());
    EXPECT_EQ(controls.message, "Update");
    EXPECT_EQ(controls.informativeText, "Current version 2.3.0\n" + model_->message());
  }

  open();
  reach(Phase::available);
  auto answers = answersOf();
  platform::AlertAnswer press;
  press.button = "Check Again";
  EXPECT_EQ(answers.answer(press).error(), "no button \"Check Again\"");
  stage_->hold = true;
  press.button = "Download and Install";
  const auto installing = answers.answer(press);
  ASSERT_TRUE(installing) << installing.error();
  EXPECT_FALSE(*installing) << "the sheet stays";
  EXPECT_EQ(model_->phase(), Phase::downloading);
  press.button = "Close";
  const auto closed = answers.answer(press);
  ASSERT_TRUE(closed && *closed);
  EXPECT_EQ(dismissals_, 0) << "the close waits for the answer to be told";
  drainEvents();
  EXPECT_EQ(dismissals_, 1);
}

TEST_F(PublicUpdateViewTest, ReturnRunsTheDefaultActionAndTheSheetStays) {
  open();
  reach(Phase::available);
  show();
  stage_->hold = true;
  press(Qt::Key_Return);
  EXPECT_EQ(model_->phase(), Phase::downloading);
  EXPECT_EQ(dismissals_, 0);
  EXPECT_TRUE(shows("progress"));
  EXPECT_EQ(named("progress")->property("value").toInt(), 0);
  EXPECT_EQ(textOf("message"), "Downloading update…");
  ASSERT_TRUE(spinUntil([&] { return bool(stage_->finish); }));
  stage_->progress(37);
  EXPECT_TRUE(spinUntil([&] { return named("progress")->property("value").toInt() == 37; }));

  open();
  reach(Phase::failed);
  show();
  service_->hold = true;
  press(Qt::Key_Return);
  EXPECT_EQ(model_->phase(), Phase::checking);
  EXPECT_EQ(service_->checks, 2);
  EXPECT_EQ(dismissals_, 0);
  EXPECT_TRUE(shows("spinner"));
  EXPECT_EQ(buttonTitles(), QStringList{"Close"});

  // Without a default action Return does nothing.
  press(Qt::Key_Return);
  EXPECT_EQ(service_->checks, 2);
  EXPECT_EQ(dismissals_, 0);
}

TEST_F(PublicUpdateViewTest, TheExitCommandCancelsAndClosesButNotWhileInstalling) {
  for (const auto modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
    const int key = modifiers == Qt::NoModifier ? Qt::Key_Escape : Qt::Key_Period;
    SCOPED_TRACE(key);
    open();
    reach(Phase::downloading);
    show();
    press(key, modifiers);
    EXPECT_EQ(dismissals_, 1);
    EXPECT_EQ(stage_->cancels, 1) << "the stager stops";
    EXPECT_EQ(model_->phase(), Phase::downloading) << "the phase stays until the next check";
  }

  open();
  reach(Phase::installing);
  show();
  press(Qt::Key_Escape);
  press(Qt::Key_Period, Qt::ControlModifier);
  EXPECT_EQ(dismissals_, 0);
  EXPECT_EQ(model_->phase(), Phase::installing);
  EXPECT_TRUE(shows("spinner"));
  EXPECT_EQ(textOf("message"), "Installing the update and reopening the app…");

  // "Close" does what the exit command does.
  open();
  reach(Phase::current);
  show();
  QMetaObject::invokeMethod(named("close"), "clicked");
  drainEvents();
  EXPECT_EQ(dismissals_, 1);
}

TEST_F(PublicUpdateViewTest, TheSheetGoingStopsTheWork) {
  open();
  reach(Phase::downloading);
  show();
  window_->hide();
  drainEvents();
  EXPECT_EQ(stage_->cancels, 1);

  open();
  reach(Phase::checking);
  sheet_.reset();
  drainEvents();
  service_->release(0, publicRelease());
  drainEvents();
  EXPECT_EQ(model_->phase(), Phase::checking) << "the abandoned check changes nothing";
}

TEST_F(PublicUpdateViewTest, WithoutAShortVersionTheVersionLineIsEmpty) {
  writeRunningBundle(installation_->bundle(), "41", std::nullopt);
  open();
  EXPECT_EQ(textOf("version"), "Current version ");
}

TEST_F(PublicUpdateViewTest, ALongTextWrapsInsideTheSheet) {
  open();
  std::string text;
  for (int i = 0; i < 8; ++i) text += "업데이트를 설치하지 못했습니다. 다시 시도해 주세요. ";
  model_->show(Phase::failed, text + "<b>x</b>");
  const auto image = OffscreenRendering::grab(*sheet_, QSize(460, 240), Qt::black);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->size(), QSize(460, 240));
  EXPECT_GT(distinctColours(*image), 2);
  saveKoreanPicture(*image, "public-update-failed");

  QQuickItem* message = named("message");
  EXPECT_EQ(message->property("textFormat").toInt(), 0 /* Text.PlainText */);
  EXPECT_GT(message->property("lineCount").toInt(), 2);
  EXPECT_LE(message->mapToItem(sheet_.get(), QPointF(message->width(), 0)).x(), 460 - 24 + 0.5);
  EXPECT_EQ(sheet_->width(), 460);
  EXPECT_EQ(sheet_->height(), 240);
}

// In English a failure reads English, as do the sheet's own texts.
TEST_F(PublicUpdateViewTest, ShownInEnglishTheFailureHoldsNoKorean) {
  ASSERT_TRUE(showsEnglish()) << "for the English copy of the tests (KoreanWindows.*)";
  tables_ = TextTables::main();
  open();
  show();
  reach(Phase::failed);
  layOut();
  const auto texts = visibleTexts(*sheet_);
  EXPECT_EQ(textsNotInEnglish(texts), std::vector<std::string>{});
  EXPECT_EQ(textOf("message").toStdString(), "No update has been published yet.");
  saveKoreanPicture(window_->grabWindow(), "update-sheet");
}

}  // namespace
}  // namespace tw::testing
