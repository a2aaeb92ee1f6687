// The external MCP connection sheet drawn offscreen over its model and a
// scripted child, and answered from outside with `tarnwick-sim alert
// list|answer` as a person at the Mac would: the screen of each phase, the
// capability rows, the fingerprints, the copy buttons and the pasteboard,
// the enabling rules, Escape as "닫기", and a Hangul picture.

#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_glyphs.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "app/qml/testing_korean_texts.hpp"
#include "app/remote_mac/views/remote_external_enrollment_presentation.hpp"
#include "app/remote_mac/views/remote_external_enrollment_sheet.hpp"
#include "app/remote_mac/views/testing_remote_external_enrollment_child.hpp"
#include "platform/mac/apps/pasteboard.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/relay/testing_remote_deployment.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

using Presentation = RemoteExternalEnrollmentPresentation;
using Phase = Presentation::Phase;

const QStringList kRowLabels{"연결 상태 조회", "기능·콘솔 상태 조회", "디스플레이 조회", "디스플레이 설정",
                             "전원 설정 조회", "전원 설정 변경",      "화면 잠금",       "떠 있는 알림 닫기",
                             "모니터 절전 중 작업", "클릭·키보드 입력", "화면 보기",     "이름·단축키 조회",
                             "이름·단축키 설정"};

class RemoteExternalEnrollmentSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = guiApplicationForTest();
    if (!hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    ASSERT_TRUE(mac_.initialized());
    clock_.setWall(std::chrono::seconds(kEnrollmentNow));
    loader_ = std::make_unique<QmlViewLoader>();
    sheet_ = std::make_unique<RemoteExternalEnrollmentSheet>(std::make_unique<Presentation>(child_.services(clock_)),
                                                             [this] { ++dismissals_; });
    auto made = loader_->make("RemoteExternalEnrollmentSheet",
                              {{"sheet", QVariant::fromValue<QObject*>(sheet_.get())}, {"dark", false}});
    ASSERT_TRUE(made) << made.error();
    view_ = std::move(*made);
  }
  void TearDown() override {
    if (window_) {
      if (view_) view_->setParentItem(nullptr);
      closeWindow(window_);
    }
    view_.reset();
    sheet_.reset();
    drainEvents();
    loader_.reset();
  }

  Presentation& model() { return sheet_->enrollment(); }

  void reachRequest() {
    model().setCard(QString::fromStdString(enrollmentControllerCard()));
    model().begin();
    drainEvents();
    challenge_ = enrollmentChallenge();
    child_.answer(*challenge_);
    drainEvents();
    ASSERT_EQ(model().phase(), Phase::request);
  }

  QImage draw() {
    drainEvents();
    Expected<QImage> image = QImage();
    for (int round = 0; round < 4; ++round) {
      const QSize size(int(view_->implicitWidth()), int(view_->implicitHeight()));
      image = OffscreenRendering::grab(*view_, size, QColor("#ececec"));
      EXPECT_TRUE(image) << image.error();
      if (!image || image->height() == int(view_->implicitHeight())) break;
    }
    return image ? *image : QImage();
  }

  static bool shown(QQuickItem* item) { return item->isVisible() && item->opacity() > 0; }

  struct Shown {
    QString text;
    double y = 0;
    QQuickItem* item = nullptr;
  };
  // The items of `className` shown with a text, top to bottom.
  std::vector<Shown> items(const char* className) const {
    std::vector<Shown> found;
    collect(view_.get(), className, found);
    std::stable_sort(found.begin(), found.end(), [](const Shown& a, const Shown& b) { return a.y < b.y; });
    return found;
  }
  void collect(QQuickItem* under, const char* className, std::vector<Shown>& into) const {
    for (QQuickItem* child : under->childItems()) {
      if (!shown(child)) continue;
      if (child->inherits(className) && !child->property("text").toString().isEmpty()) {
        into.push_back({child->property("text").toString(), child->mapToItem(view_.get(), QPointF(0, 0)).y(), child});
      }
      collect(child, className, into);
    }
  }
  QStringList textsOf(const char* className) const {
    QStringList list;
    for (const auto& item : items(className)) list << item.text;
    return list;
  }
  QQuickItem* button(const QString& title) const {
    for (const auto& item : items("QQuickAbstractButton")) {
      if (item.text == title) return item.item;
    }
    return nullptr;
  }
  bool enabled(const QString& title) const {
    QQuickItem* found = button(title);
    EXPECT_NE(found, nullptr) << title.toStdString();
    return found && found->isEnabled();
  }
  void press(const QString& title) {
    QQuickItem* found = button(title);
    ASSERT_NE(found, nullptr) << title.toStdString();
    QMetaObject::invokeMethod(found, "clicked");
    drainEvents();
  }

  std::unique_ptr<QGuiApplication> gui_;
  SimulatedMac mac_;
  ScopedHome onTheMac_{mac_.home()};
  ScopedRemoteDeployment deployment_{std::string(kEnrollmentOrigin)};
  platform::ManualClock clock_;
  FakeEnrollmentChild child_;
  std::optional<RemoteExternalEnrollmentProtocol::Challenge> challenge_;
  int dismissals_ = 0;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<RemoteExternalEnrollmentSheet> sheet_;
  std::unique_ptr<QQuickItem> view_;
  std::unique_ptr<QQuickWindow> window_;
};

TEST_F(RemoteExternalEnrollmentSheetTest, TheCardScreenAndItsEnablingRules) {
  const QImage image = draw();
  EXPECT_EQ(view_->width(), 480);
  EXPECT_EQ(image.width(), 480);
  const QString title = "외부 MCP 연결";
  EXPECT_EQ(textsOf("QQuickText").value(0), title);

  std::vector<Shown> switches = items("QQuickSwitch");
  QStringList labels;
  for (const auto& item : switches) labels << item.text;
  EXPECT_EQ(labels, kRowLabels + QStringList{"공유 책상 접근을 별도로 승인"});
  for (const auto& item : switches) {
    EXPECT_EQ(item.item->property("checked").toBool(), item.text == "연결 상태 조회") << item.text.toStdString();
  }
  EXPECT_EQ(textsOf("QQuickAbstractButton").filter("기기를 확인하고 연결 준비").size(), 1);
  EXPECT_FALSE(enabled("기기를 확인하고 연결 준비")) << "no card yet";
  model().setCard("   ");
  drainEvents();
  EXPECT_TRUE(enabled("기기를 확인하고 연결 준비")) << "spaces count as text";
  model().setCapability("status.read", false);
  drainEvents();
  EXPECT_FALSE(enabled("기기를 확인하고 연결 준비")) << "every switch off";

  // The picture holds the Hangul title drawn with glyphs, not boxes.
  QFont titleFont;
  titleFont.setPixelSize(17);
  EXPECT_TRUE(drawnWithGlyphs(title, titleFont));
  EXPECT_EQ(textsNotInKorean(visibleTexts(*view_), {"MCP", "Mac"}), std::vector<std::string>{});
  saveKoreanPicture(image, "external-enrolment-card");
  EXPECT_GT(distinctColours(image), 2);
}

TEST_F(RemoteExternalEnrollmentSheetTest, TheRequestScreenCopiesTheChallengeAsIs) {
  reachRequest();
  (void)draw();
  std::vector<Shown> prints;
  for (const auto& item : items("QQuickTextEdit")) {
    if (item.item->objectName() == "fingerprint") prints.push_back(item);
  }
  ASSERT_EQ(prints.size(), 2u);
  EXPECT_EQ(prints[0].text, model().hostFingerprint()) << "this Mac first";
  EXPECT_EQ(prints[1].text, model().controllerFingerprint());
  for (const auto& print : prints) {
    EXPECT_EQ(print.text.size(), 43);
    EXPECT_FALSE(print.text.contains(' '));
  }
  const QStringList texts = textsOf("QQuickText");
  EXPECT_LT(texts.indexOf("이 Mac"), texts.indexOf("외부 Mac"));
  EXPECT_FALSE(enabled("요청 확인 및 승인…")) << "no request yet";

  // Typing into the challenge's editor changes nothing that is copied.
  auto* editor = view_->findChild<QQuickItem*>("frame-editor");
  ASSERT_NE(editor, nullptr);
  editor->setProperty("text", "typed over");
  drainEvents();
  EXPECT_EQ(editor->property("text").toString(), model().challenge());
  press("공개 확인 정보 복사");
  EXPECT_EQ(platform::Pasteboard::plainText().value(), challenge_->line().value() + "\n");

  model().setRequest("x");
  drainEvents();
  EXPECT_TRUE(enabled("요청 확인 및 승인…"));
}

TEST_F(RemoteExternalEnrollmentSheetTest, ClosedLeavesTheTitleTheMessageAndTheBottomRow) {
  reachRequest();
  child_.termination();
  drainMainThread();
  drainEvents();
  ASSERT_EQ(model().phase(), Phase::closed);
  (void)draw();
  EXPECT_EQ(textsOf("QQuickText"), (QStringList{"외부 MCP 연결", "연결이 종료됐습니다. 새 연결을 시작해 주세요.", "닫기"}));
  EXPECT_EQ(textsOf("QQuickAbstractButton"), QStringList{"닫기"});
}

TEST_F(RemoteExternalEnrollmentSheetTest, EscapeCancelsTheAttemptAndClosesTheSheet) {
  model().setCard(QString::fromStdString(enrollmentControllerCard()));
  model().begin();
  drainEvents();
  ASSERT_TRUE(model().working());
  window_ = std::make_unique<QQuickWindow>();
  window_->resize(480, int(view_->implicitHeight()));
  view_->setParentItem(window_->contentItem());
  window_->show();
  window_->requestActivate();
  view_->forceActiveFocus();
  drainEvents();
  (void)window_->grabWindow();
  pressKey(*window_, Qt::Key_Escape);
  drainEvents();
  EXPECT_EQ(model().phase(), Phase::closed);
  EXPECT_FALSE(model().working());
  EXPECT_EQ(dismissals_, 1);
  // The child that answers late is stopped.
  child_.answer(enrollmentChallenge());
  drainEvents();
  EXPECT_EQ(child_.session->cancels, 1);
}

// `tarnwick-sim` with `args` (and `input`), while this loop serves the sheet's answers.
ProgramRun simServed(const SimulatedMac& mac, const QStringList& args, const std::string& input = {}) {
  auto running = std::async(std::launch::async, [&mac, args, input] {
    return runBuilt("tarnwick-sim", args, mac.home(), input);
  });
  EXPECT_TRUE(spinUntil([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                        40'000));
  return running.get();
}

TEST_F(RemoteExternalEnrollmentSheetTest, APersonAnswersItFromOutside) {
  ASSERT_TRUE(sheet_->present());
  const QString id = QString::fromStdString(sheet_->presentedID());
  const auto listed = simServed(mac_, {"alert", "list"});
  ASSERT_EQ(listed.exit, 0) << listed.err;
  for (const QString& label : kRowLabels) {
    EXPECT_NE(listed.out.find("\"" + label.toStdString() + "\""), std::string::npos) << label.toStdString();
  }
  EXPECT_NE(listed.out.find("\"연결 상태 조회\" on"), std::string::npos) << listed.out;

  const auto refused = simServed(mac_, {"alert", "answer", id, "기기를 확인하고 연결 준비", "--field",
                                        "외부 Mac의 공개 연결 정보를 붙여 넣어 주세요.", "--set", "없는 권한=on"},
                                 enrollmentControllerCard() + "\n");
  EXPECT_NE(refused.exit, 0);
  EXPECT_TRUE(model().card().isEmpty()) << "a refused answer changes nothing";
  EXPECT_TRUE(child_.begins.empty());

  const auto began = simServed(mac_, {"alert", "answer", id, "기기를 확인하고 연결 준비", "--field",
                                      "외부 Mac의 공개 연결 정보를 붙여 넣어 주세요.", "--set", "화면 보기=on"},
                               enrollmentControllerCard() + "\n");
  ASSERT_EQ(began.exit, 0) << began.err;
  drainEvents();
  ASSERT_EQ(child_.begins.size(), 1u);
  EXPECT_NE(child_.begins[0].find("\"caps\":[\"screen.view\",\"status.read\"]"), std::string::npos);
  const auto challenge = enrollmentChallenge();
  child_.answer(challenge);
  drainEvents();
  ASSERT_EQ(model().phase(), Phase::request);

  const auto copied = simServed(mac_, {"alert", "answer", id, "공개 확인 정보 복사"});
  ASSERT_EQ(copied.exit, 0) << copied.err;
  const auto pasted = simServed(mac_, {"pasteboard", "show"});
  EXPECT_EQ(pasted.out, challenge.line().value() + "\n");
}

}  // namespace
}  // namespace tw::testing
