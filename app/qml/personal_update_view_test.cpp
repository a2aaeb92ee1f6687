// The personal update sheet drawn offscreen over a model driven by fakes
// (installed build 41): what each phase shows, its keys, the notes kept as
// plain text within their height, the bar following the download, and the
// work stopped when the sheet goes.

#include "app/qml/personal_update_view.hpp"

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <utility>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "app/qml/testing_korean_texts.hpp"
#include "app/qml/testing_sheet.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "update/personal/personal_update_model.hpp"
#include "update/personal/testing_personal_update_model.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Phase = PersonalUpdateModel::Phase;
using namespace std::chrono_literals;

class PersonalUpdateViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = guiApplicationForTest();
    if (!hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    loader_ = std::make_unique<QmlViewLoader>();
    installation_->root = fs::path(dir_.path().toStdString());
    fs::create_directories(installation_->root / "Applications/Tarnwick.app");
    staging_->result = installation_->root / "staged/Quorvane.app";
  }
  void TearDown() override {
    closeSheet();
    loader_.reset();
  }

  void open() {
    closeSheet();
    *service_ = FakePersonalService{};
    *staging_ = FakeStaging::Script{.result = installation_->root / "staged/Quorvane.app"};
    dismissals_ = 0;
    model_ = std::make_unique<PersonalUpdateModel>(personalConfiguration(), kInstalledBuild, false,
                                                   fakeSeams(service_, installation_, staging_, clock_));
    auto made = PersonalUpdateView{*model_, [this] { ++dismissals_; }}.make(*loader_);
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
    // A download held by the fake ends now, so that its task finishes too.
    if (staging_->finish) std::exchange(staging_->finish, nullptr)();
    drainEvents();
  }
  void show() { window_ = showSheet(*sheet_, PersonalUpdateView::size.width, PersonalUpdateView::size.height); }

  // Drives the model into `phase` with the fakes' answers.
  void reach(Phase phase, PersonalUpdateRelease offer = personalOffer(43)) {
    switch (phase) {
      case Phase::checking:
        return;
      case Phase::registration:
        service_->answers(refusal(PersonalUpdateError::registration));
        break;
      case Phase::pending:
        service_->answers(refusal(PersonalUpdateError::pending));
        break;
      case Phase::revoked:
        service_->answers(refusal(PersonalUpdateError::revoked));
        break;
      case Phase::current:
        service_->answers(offering(std::nullopt));
        break;
      case Phase::available:
      case Phase::downloading:
      case Phase::installing:
        service_->answers(offering(offer));
        break;
      case Phase::failed:
        service_->answers(refusal(PersonalUpdateError::unavailable));
        break;
    }
    model_->check();
    drainEvents();
    if (phase == Phase::downloading || phase == Phase::installing) {
      staging_->hold = phase == Phase::downloading;
      model_->install();
    }
    EXPECT_TRUE(spinUntil([&] { return model_->phase() == phase; }));
    if (phase == Phase::downloading) EXPECT_TRUE(spinUntil([&] { return bool(staging_->finish); }));
    drainEvents();
  }

  QQuickItem* named(const char* name) const { return sheet_->findChild<QQuickItem*>(name); }
  bool shows(const char* name) const { return showsItem(*sheet_, name); }
  // Lays the sheet out at its size: the layouts place their items while drawing.
  void layOut() {
    drainEvents();
    if (window_) {
      (void)window_->grabWindow();
    } else {
      (void)OffscreenRendering::grab(*sheet_, QSize(480, 340), Qt::black);
    }
  }
  // The buttons shown, leading to trailing.
  std::vector<QQuickItem*> buttons() {
    layOut();
    return shownButtons(*sheet_);
  }
  QStringList buttonTitles() { return titlesOf(buttons()); }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
  QTemporaryDir dir_;
  platform::ManualClock clock_;
  std::shared_ptr<FakePersonalService> service_ = std::make_shared<FakePersonalService>();
  std::shared_ptr<FakeInstallation> installation_ = std::make_shared<FakeInstallation>();
  std::shared_ptr<FakeStaging::Script> staging_ = std::make_shared<FakeStaging::Script>();
  std::unique_ptr<PersonalUpdateModel> model_;
  std::unique_ptr<QQuickItem> sheet_;
  std::unique_ptr<QQuickWindow> window_;
  int dismissals_ = 0;
};

TEST_F(PersonalUpdateViewTest, EachPhaseShowsItsButtonsAndContent) {
  struct Case {
    Phase phase;
    QStringList buttons;
    bool spinner;
    bool progress;
  };
  const std::vector<Case> cases{
      {Phase::checking, {"닫기"}, true, false},
      {Phase::registration, {"닫기", "등록 요청"}, false, false},
      {Phase::pending, {"닫기", "다시 확인"}, false, false},
      {Phase::revoked, {"닫기"}, false, false},
      {Phase::current, {"완료"}, false, false},
      {Phase::available, {"닫기", "다운로드 및 설치"}, false, false},
      {Phase::downloading, {"닫기"}, false, true},
      {Phase::installing, {}, true, false},
      {Phase::failed, {"닫기", "다시 확인"}, false, false},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(static_cast<int>(one.phase));
    open();
    reach(one.phase);
    EXPECT_EQ(buttonTitles(), one.buttons);
    const auto shown = buttons();
    for (QQuickItem* button : shown) EXPECT_TRUE(button->isEnabled());
    if (!shown.empty()) EXPECT_NEAR(trailingEdge(*sheet_, *shown.back()), 480 - 24, 0.5);
    EXPECT_EQ(shows("spinner"), one.spinner);
    EXPECT_EQ(shows("progress"), one.progress);
    EXPECT_EQ(shows("code"), one.phase == Phase::pending);
    EXPECT_EQ(shows("code-instruction"), one.phase == Phase::pending);
    EXPECT_EQ(named("title")->property("text").toString(), "업데이트");
    EXPECT_EQ(named("version")->property("text").toString(), "현재 버전 0.1.41");
    EXPECT_TRUE(shows("title") && shows("version") && shows("message"));
    EXPECT_EQ(named("message")->property("text").toString(), model_->message());
  }
}

TEST_F(PersonalUpdateViewTest, ItDrawsAtItsSizeWithTheCodeToCopy) {
  open();
  reach(Phase::pending);
  const auto image = OffscreenRendering::grab(*sheet_, QSize(480, 340), Qt::black);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->size(), QSize(480, 340));
  EXPECT_GT(distinctColours(*image), 2);
  EXPECT_EQ(sheet_->width(), 480);
  saveKoreanPicture(*image, "personal-update-pending");

  QQuickItem* code = named("code");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->property("text").toString(), model_->verificationCode());
  EXPECT_EQ(model_->verificationCode().size(), 19);
  EXPECT_TRUE(code->property("readOnly").toBool());
  EXPECT_TRUE(code->property("selectByMouse").toBool());
  QMetaObject::invokeMethod(code, "selectAll");
  EXPECT_EQ(code->property("selectedText").toString(), model_->verificationCode());
  EXPECT_EQ(named("code-instruction")->property("text").toString(), "관리자에게 이 등록 확인번호를 확인해 주세요.");
}

TEST_F(PersonalUpdateViewTest, ReturnRunsThePhasesActionAndDoneOnlyDismisses) {
  struct Case {
    Phase phase;
    std::vector<std::string> asked;  // what the press sent
  };
  for (const auto& [phase, asked] : std::vector<Case>{{Phase::registration, {"enroll", "check"}},
                                                      {Phase::pending, {"check"}},
                                                      {Phase::failed, {"check"}},
                                                      {Phase::available, {"check"}}}) {
    SCOPED_TRACE(static_cast<int>(phase));
    open();
    reach(phase);
    show();
    service_->asked.clear();
    pressKey(*window_, Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(service_->asked, asked);
    EXPECT_EQ(dismissals_, 0);
    if (phase == Phase::available) EXPECT_TRUE(spinUntil([&] { return model_->phase() == Phase::installing; }));
  }

  open();
  reach(Phase::current);
  show();
  pressKey(*window_, Qt::Key_Return);
  drainEvents();
  EXPECT_EQ(dismissals_, 1);
  EXPECT_EQ(model_->phase(), Phase::current);
}

TEST_F(PersonalUpdateViewTest, EscapeClosesEveryPhaseButAnInstallation) {
  open();
  reach(Phase::installing);
  show();
  pressKey(*window_, Qt::Key_Escape);
  drainEvents();
  EXPECT_EQ(dismissals_, 0);
  EXPECT_TRUE(shows("spinner"));
  EXPECT_EQ(named("message")->property("text").toString(), "업데이트를 설치한 뒤 앱을 다시 엽니다…");
  // Only the installer's failure changes it.
  std::thread([completion = installation_->completion] { completion(4242, 1); }).join();
  EXPECT_TRUE(spinUntil([&] { return model_->phase() == Phase::failed; }));
  drainEvents();
  EXPECT_EQ(buttonTitles(), (QStringList{"닫기", "다시 확인"}));

  open();
  reach(Phase::current);
  show();
  pressKey(*window_, Qt::Key_Escape);
  drainEvents();
  EXPECT_EQ(dismissals_, 1);

  // In the approval wait Escape stops the polling before it dismisses.
  open();
  reach(Phase::pending);
  show();
  pressKey(*window_, Qt::Key_Escape);
  drainEvents();
  EXPECT_EQ(dismissals_, 1);
  const size_t checks = service_->count("check");
  clock_.advance(10s);
  drainEvents();
  EXPECT_EQ(service_->count("check"), checks);
}

TEST_F(PersonalUpdateViewTest, TheSheetGoingStopsTheWork) {
  open();
  reach(Phase::pending);
  show();
  window_->hide();
  drainEvents();
  const size_t checks = service_->count("check");
  clock_.advance(10s);
  drainEvents();
  EXPECT_EQ(service_->count("check"), checks);

  open();
  reach(Phase::downloading);
  sheet_.reset();
  drainEvents();
  EXPECT_EQ(staging_->cancels, 1);
}

TEST_F(PersonalUpdateViewTest, TheNotesArePlainTextWithinTheirHeight) {
  auto offer = personalOffer(43);
  offer.notes = "";
  open();
  reach(Phase::available, offer);
  EXPECT_FALSE(shows("notes"));

  const std::string markup = R"(<b>x</b><img src="http://127.0.0.1:1/a.png">)";
  offer.notes = markup;
  open();
  reach(Phase::available, offer);
  ASSERT_TRUE(shows("notes"));
  QQuickItem* notes = nullptr;
  for (QQuickItem* item : named("notes")->findChildren<QQuickItem*>()) {
    if (item->inherits("QQuickText")) notes = item;
  }
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->property("text").toString().toStdString(), markup);
  EXPECT_EQ(notes->property("textFormat").toInt(), 0 /* Text.PlainText */);
  EXPECT_LT(named("notes")->height(), 100);

  std::string longNotes;
  for (int line = 0; line < 40; ++line) longNotes += "고친 점 " + std::to_string(line) + "\n";
  offer.notes = longNotes;
  open();
  reach(Phase::available, offer);
  const auto image = OffscreenRendering::grab(*sheet_, QSize(480, 340), Qt::black);
  ASSERT_TRUE(image) << image.error();
  saveKoreanPicture(*image, "personal-update-available");
  EXPECT_EQ(named("notes")->height(), 100);
}

TEST_F(PersonalUpdateViewTest, TheBarFollowsEachReportedPercentage) {
  open();
  reach(Phase::downloading);
  QQuickItem* bar = named("progress");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->property("from").toDouble(), 0);
  EXPECT_EQ(bar->property("to").toDouble(), 100);
  for (const int percent : {12, 57, 100}) {
    staging_->progress(percent);
    EXPECT_TRUE(spinUntil([&] { return bar->property("value").toInt() == percent; })) << percent;
  }
}

// In English every phase's texts, the fixed ones and the model's messages,
// read English; the release notes are the service's own.
TEST_F(PersonalUpdateViewTest, ShownInEnglishEveryPhaseHoldsNoKorean) {
  ASSERT_TRUE(showsEnglish()) << "for the English copy of the tests (KoreanWindows.*)";
  for (const auto phase : {Phase::registration, Phase::pending, Phase::available, Phase::failed}) {
    SCOPED_TRACE(static_cast<int>(phase));
    open();
    show();
    reach(phase);
    layOut();
    const auto texts = visibleTexts(*sheet_);
    EXPECT_GT(texts.size(), 2u);
    EXPECT_EQ(textsNotInEnglish(texts, {personalOffer(43).notes}), std::vector<std::string>{});
  }
  saveKoreanPicture(window_->grabWindow(), "personal-update-sheet");
}

}  // namespace
}  // namespace tw::testing
