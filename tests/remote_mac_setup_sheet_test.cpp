// The remote setup sheet drawn offscreen over its view model, a scripted
// child launcher and a fake sign-in, on a simulated Mac: what it shows
// before and after a pairing, its width, its Hangul picture, the copy
// button and the pasteboard, the external MCP connection sheet over it,
// Escape as "닫기", and answers given from outside with `tarnwick-sim alert
// list|answer` as a person at the Mac would.

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>
#include <string>
#include <vector>

#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_glyphs.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_input.hpp"
#include "app/qml/testing_korean_texts.hpp"
#include "app/qml/testing_shown_items.hpp"
#include "app/remote_mac/views/remote_external_enrollment_sheet.hpp"
#include "app/remote_mac/views/remote_mac_setup_model.hpp"
#include "app/remote_mac/views/testing_remote_mac_setup.hpp"
#include "platform/mac/apps/pasteboard.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/relay/testing_remote_deployment.hpp"
#include "tests/sim_served.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

const QStringList kRemoteSetupToggleLabels{
    "기능·콘솔 상태 보기", "디스플레이 조회 및 설정", "전원 조회 및 설정", "화면 보기", "클릭·키보드 입력",
    "화면 잠금", "이름·단축키 조회 및 설정", "연결 후 공유 책상 접근을 별도로 승인", "떠 있는 알림 닫기",
    "모니터 절전 중 작업"};

class RemoteMacSetupSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = guiApplicationForTest();
    if (!hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    ASSERT_TRUE(mac_.initialized());
    loader_ = std::make_unique<QmlViewLoader>();
    RemoteMacSetupModel::Services services;
    services.run = child_.run();
    services.signIn = signIn_;
    services.dismiss = [this] { ++dismissals_; };
    model_ = std::make_unique<RemoteMacSetupModel>(std::move(services));
    auto made = loader_->make("RemoteMacSetupSheet",
                              {{"model", QVariant::fromValue<QObject*>(model_.get())}, {"dark", false}});
    ASSERT_TRUE(made) << made.error();
    view_ = std::move(*made);
  }
  void TearDown() override {
    if (window_) {
      if (view_) view_->setParentItem(nullptr);
      closeWindow(window_);
    }
    view_.reset();
    model_.reset();
    drainEvents();
    loader_.reset();
  }

  void pair() {
    model_->setCardText(remoteSetupControllerCard().dump());
    child_.outputs["--remote-pair"].push_back(
        json::Json{{"enabled", true}, {"card", remoteSetupHostCard()}}.dump());
    model_->pair();
    drainEvents();
    ASSERT_TRUE(model_->paired());
  }

  void showInWindow() {
    window_ = std::make_unique<QQuickWindow>();
    window_->resize(480, int(view_->implicitHeight()));
    view_->setParentItem(window_->contentItem());
    window_->show();
    window_->requestActivate();
    view_->forceActiveFocus();
    drainEvents();
    (void)window_->grabWindow();
  }

  QImage draw() { return drawAtOwnSize(*view_, QColor("#ececec")); }

  std::vector<ShownItem> items(const char* className, QQuickItem* root = nullptr) const {
    return shownItems(root ? *root : *view_, className);
  }
  QStringList textsOf(const char* className, QQuickItem* root = nullptr) const {
    return shownTexts(root ? *root : *view_, className);
  }
  QQuickItem* button(const QString& title) const { return shownButton(*view_, title); }
  bool enabled(const QString& title) const {
    QQuickItem* found = button(title);
    return found && found->isEnabled();
  }
  void press(const QString& title) { ASSERT_TRUE(pressShownButton(*view_, title)) << title.toStdString(); }

  std::unique_ptr<QGuiApplication> gui_;
  SimulatedMac mac_;
  ScopedHome onTheMac_{mac_.home()};
  ScopedRemoteDeployment deployment_{std::optional<std::string>("https://relay.example")};
  ScriptedRemoteSetupChild child_;
  std::shared_ptr<FakeRemoteSetupSignIn> signIn_ = std::make_shared<FakeRemoteSetupSignIn>();
  int dismissals_ = 0;
  std::unique_ptr<QmlViewLoader> loader_;
  std::unique_ptr<RemoteMacSetupModel> model_;
  std::unique_ptr<QQuickItem> view_;
  std::unique_ptr<QQuickWindow> window_;
};

TEST_F(RemoteMacSetupSheetTest, UnpairedItShowsTheCardEditorTheTogglesAndTheActions) {
  const QImage image = draw();
  EXPECT_EQ(view_->width(), 480);
  EXPECT_EQ(image.width(), 480);
  const QString title = "원격 연결";
  EXPECT_EQ(textsOf("QQuickText").value(0), title);
  EXPECT_TRUE(textsOf("QQuickText").contains("iPhone의 연결 정보를 붙여 넣어 주세요."));

  QStringList labels;
  for (const auto& item : items("QQuickSwitch")) {
    labels << item.text;
    EXPECT_EQ(item.item->property("checked").toBool(), item.text == "디스플레이 조회 및 설정") << item.text.toStdString();
  }
  EXPECT_EQ(labels, kRemoteSetupToggleLabels);
  QStringList buttons;
  for (const auto& item : items("QQuickAbstractButton")) {
    if (!item.item->inherits("QQuickSwitch")) buttons << item.text;
  }
  EXPECT_EQ(buttons, (QStringList{"외부 MCP 연결…", "모니터 절전 중 작업의 로컬 승인…", "로그인하고 연결", "이 Mac 원격 연결 끄기",
                         "닫기"}));
  EXPECT_EQ(button("연결 정보 복사"), nullptr);
  EXPECT_EQ(button("로그인하고 기존 기기 등록 폐기"), nullptr);
  EXPECT_FALSE(enabled("로그인하고 연결")) << "no card yet";
  auto* editor = view_->findChild<QQuickItem*>("card-editor");
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->height(), 110);
  editor->setProperty("text", " ");
  drainEvents();
  EXPECT_EQ(model_->state().card, " ");
  EXPECT_TRUE(enabled("로그인하고 연결")) << "a space is text";

  // A toggle switched on the screen switches the model's member.
  for (const auto& item : items("QQuickSwitch")) {
    if (item.text != "화면 보기") continue;
    item.item->setProperty("checked", true);
    QMetaObject::invokeMethod(item.item, "toggled");
  }
  drainEvents();
  EXPECT_TRUE(model_->state().screen);

  QFont titleFont;
  titleFont.setPixelSize(17);
  EXPECT_TRUE(drawnWithGlyphs(title, titleFont));
  EXPECT_EQ(textsNotInKorean(visibleTexts(*view_), {"MCP", "Mac", "iPhone", " "}), std::vector<std::string>{});
  saveKoreanPicture(image, "remote-setup-unpaired");
  EXPECT_GT(distinctColours(image), 2);
}

// Given less height than its content needs (a short window, or a message and
// the retire button shown as well), the sheet keeps its height to what it is
// given: what is above its button row scrolls, and the row stays whole at the
// bottom.
TEST_F(RemoteMacSetupSheetTest, ShortOfHeightItScrollsItsContentAndKeepsItsButtonRow) {
  const double natural = view_->implicitHeight();
  view_->setProperty("availableHeight", 400);
  ASSERT_LT(400, natural);
  EXPECT_EQ(view_->implicitHeight(), 400);
  showInWindow();
  EXPECT_EQ(window_->height(), 400);
  auto* scroll = view_->findChild<QQuickItem*>("content-scroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_TRUE(scroll->property("interactive").toBool());
  EXPECT_LE(scroll->y() + scroll->height(), 400);
  for (const QString& title : {QString("로그인하고 연결"), QString("이 Mac 원격 연결 끄기"), QString("닫기")}) {
    QQuickItem* found = button(title);
    ASSERT_NE(found, nullptr) << title.toStdString();
    const QRectF place = found->mapRectToItem(view_.get(), QRectF(0, 0, found->width(), found->height()));
    EXPECT_GE(place.top(), scroll->y() + scroll->height()) << title.toStdString() << " below the scrolled part";
    EXPECT_LE(place.bottom(), 400 - 24 + 0.5) << title.toStdString();
  }
  // Given room again, it is as tall as its content.
  view_->setProperty("availableHeight", 2000);
  EXPECT_EQ(view_->implicitHeight(), natural);
}

TEST_F(RemoteMacSetupSheetTest, PairedItShowsThisMacsCardAndCopiesItExactly) {
  pair();
  (void)draw();
  EXPECT_TRUE(items("QQuickSwitch").empty());
  EXPECT_EQ(button("로그인하고 연결"), nullptr);
  EXPECT_TRUE(textsOf("QQuickText").contains("이 Mac의 연결 정보를 iPhone에 붙여 넣어 주세요."));
  auto* hostCard = view_->findChild<QQuickItem*>("host-card");
  ASSERT_NE(hostCard, nullptr);
  EXPECT_EQ(hostCard->property("text").toString(), model_->hostCard());
  EXPECT_TRUE(hostCard->property("readOnly").toBool());
  auto* fingerprint = view_->findChild<QQuickItem*>("fingerprint");
  ASSERT_NE(fingerprint, nullptr);
  EXPECT_TRUE(fingerprint->isVisible());
  EXPECT_EQ(fingerprint->property("text").toString().size(), 43);
  EXPECT_EQ(fingerprint->property("text").toString(), model_->hostFingerprint());

  // Copying ignores a running action.
  TaskHandle gate;
  child_.gates["--remote-disable"] = gate;
  model_->disable();
  drainEvents();
  ASSERT_TRUE(model_->working());
  press("연결 정보 복사");
  EXPECT_EQ(platform::Pasteboard::plainText().value(), model_->state().hostCard.value());
  gate.finish();
  drainEvents();
}

TEST_F(RemoteMacSetupSheetTest, TheExternalSheetOpensOverThisOneAndClosingItComesBack) {
  showInWindow();
  press("외부 MCP 연결…");
  ASSERT_NE(model_->externalEnrollment(), nullptr);
  drainEvents();
  QQuickItem* root = window_->contentItem()->parentItem() ? window_->contentItem()->parentItem() : window_->contentItem();
  EXPECT_TRUE(textsOf("QQuickText", root).contains("외부 MCP 연결")) << textsOf("QQuickText", root).join("|").toStdString();
  const auto closeButtons = items("QQuickAbstractButton", root);
  // The upper sheet's "닫기" closes it alone.
  QQuickItem* upperClose = nullptr;
  for (const auto& item : closeButtons) {
    if (item.text != "닫기") continue;
    for (QQuickItem* up = item.item; up; up = up->parentItem()) {
      if (up == view_.get()) break;
      if (QString(up->metaObject()->className()).startsWith("RemoteExternalEnrollmentSheet")) upperClose = item.item;
    }
  }
  ASSERT_NE(upperClose, nullptr);
  QMetaObject::invokeMethod(upperClose, "clicked");
  drainEvents();
  EXPECT_EQ(model_->externalEnrollment(), nullptr);
  EXPECT_FALSE(textsOf("QQuickText", root).contains("외부 MCP 연결"));
  EXPECT_EQ(dismissals_, 0);
  EXPECT_TRUE(textsOf("QQuickText", root).contains("원격 연결"));
}

TEST_F(RemoteMacSetupSheetTest, EscapeIsCloseAndCancelsTheSignIn) {
  model_->setCardText(remoteSetupControllerCard().dump());
  signIn_->gate = TaskHandle();
  model_->pair();
  drainEvents();
  ASSERT_TRUE(model_->working());
  showInWindow();
  pressKey(*window_, Qt::Key_Escape);
  drainEvents();
  EXPECT_EQ(dismissals_, 1);
  EXPECT_GE(signIn_->cancels, 1);
  EXPECT_FALSE(model_->working());
  EXPECT_TRUE(child_.runs.empty());
}

TEST_F(RemoteMacSetupSheetTest, APersonPairsFromOutside) {
  ASSERT_TRUE(model_->present());
  const QString id = QString::fromStdString(model_->presentedID());
  const auto listed = servedSim(mac_, {"alert", "list"});
  ASSERT_EQ(listed.exit, 0) << listed.err;
  for (const QString& label : kRemoteSetupToggleLabels) {
    EXPECT_NE(listed.out.find("\"" + label.toStdString() + "\""), std::string::npos) << label.toStdString();
  }
  EXPECT_NE(listed.out.find("\"디스플레이 조회 및 설정\" on"), std::string::npos) << listed.out;

  child_.outputs["--remote-pair"].push_back(json::Json{{"enabled", true}, {"card", remoteSetupHostCard()}}.dump());
  const auto paired = servedSim(mac_, {"alert", "answer", id, "로그인하고 연결", "--field",
                                                  "iPhone의 연결 정보를 붙여 넣어 주세요.", "--set", "화면 잠금=on"},
                                           remoteSetupControllerCard().dump() + "\n");
  ASSERT_EQ(paired.exit, 0) << paired.err;
  drainEvents();
  ASSERT_EQ(child_.count("--remote-pair"), 1u);
  ASSERT_TRUE(model_->paired());
  const auto shown = servedSim(mac_, {"alert", "list", "--json"});
  EXPECT_NE(shown.out.find(model_->state().hostFingerprint.value()), std::string::npos) << shown.out;
  // The token never reaches the Mac's records.
  EXPECT_TRUE(mac_.filesHolding(FakeRemoteSetupSignIn::token).empty());

  const auto copied = servedSim(mac_, {"alert", "answer", id, "연결 정보 복사"});
  ASSERT_EQ(copied.exit, 0) << copied.err;
  const auto pasted = servedSim(mac_, {"pasteboard", "show"});
  EXPECT_EQ(pasted.out, model_->state().hostCard.value());
}

}  // namespace
}  // namespace tw::testing
