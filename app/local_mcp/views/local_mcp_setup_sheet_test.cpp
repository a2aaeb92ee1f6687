// The approval sheet drawn offscreen over its view model and a scripted
// broker: what it shows top to bottom before and after a match, its width,
// its Hangul glyphs in the picture, outside text kept plain, and Escape as
// "취소".

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/local_mcp/views/local_mcp_setup_model.hpp"
#include "app/local_mcp/views/local_mcp_setup_state.hpp"
#include "app/qml/offscreen_rendering.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_glyphs.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/qml/testing_korean_texts.hpp"
#include "app/qml/testing_input.hpp"
#include "app/local_mcp/views/testing_local_mcp_setup.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace tw::testing {
namespace {

const std::string kSheetCode = "0123456789abcdefghijkl";

struct ShownText {
  QString text;
  double y = 0;
  QQuickItem* item = nullptr;
};

class LocalMCPSetupSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_ = guiApplicationForTest();
    if (!hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    loader_ = std::make_unique<QmlViewLoader>();
  }
  void TearDown() override {
    if (window_) {
      if (sheet_) sheet_->setParentItem(nullptr);
      closeWindow(window_);
    }
    sheet_.reset();
    model_.reset();
    drainEvents();
    loader_.reset();
  }

  LocalMCPSetupModel& open() {
    LocalMCPSetupModel::Services services{broker_.call(), &clock_, [this] { ++dismissals_; }};
    model_ = std::make_unique<LocalMCPSetupModel>("M-1", localMCPSetupOfferedTools(), std::move(services));
    auto made = loader_->make("LocalMCPSetupSheet", {{"model", QVariant::fromValue<QObject*>(model_.get())},
                                                     {"dark", false}});
    EXPECT_TRUE(made) << made.error();
    if (made) sheet_ = std::move(*made);
    return *model_;
  }

  void match(LocalMCPSetupModel& model) {
    model.setCodeText(kSheetCode);
    model.lookup();
    drainEvents();
    ASSERT_TRUE(model.matched());
  }

  // Draws the sheet at its own size over the sheet's light background and
  // keeps the picture. The columns place their rows while drawing, so the
  // sheet is drawn until its height holds.
  QImage draw() {
    drainEvents();
    Expected<QImage> image = QImage();
    for (int round = 0; round < 4; ++round) {
      const QSize size(int(sheet_->implicitWidth()), int(sheet_->implicitHeight()));
      image = OffscreenRendering::grab(*sheet_, size, QColor("#ececec"));
      EXPECT_TRUE(image) << image.error();
      if (!image || image->height() == int(sheet_->implicitHeight())) break;
    }
    return image ? *image : QImage();
  }

  static bool shown(QQuickItem* item) { return item->isVisible() && item->opacity() > 0; }

  // Every text item shown, and every button and toggle shown, by text, top
  // to bottom in the sheet.
  std::vector<ShownText> texts(const char* className) const {
    std::vector<ShownText> found;
    collect(sheet_.get(), className, found);
    std::stable_sort(found.begin(), found.end(), [](const ShownText& a, const ShownText& b) { return a.y < b.y; });
    return found;
  }
  void collect(QQuickItem* under, const char* className, std::vector<ShownText>& into) const {
    for (QQuickItem* child : under->childItems()) {
      if (!shown(child)) continue;
      if (child->inherits(className) && !child->property("text").toString().isEmpty()) {
        into.push_back({child->property("text").toString(), child->mapToItem(sheet_.get(), QPointF(0, 0)).y(), child});
      }
      collect(child, className, into);
    }
  }
  QStringList textsOf(const char* className) const {
    QStringList list;
    for (const auto& shownText : texts(className)) list << shownText.text;
    return list;
  }
  std::vector<QQuickItem*> toggles(const QString& kind) const {
    std::vector<QQuickItem*> found;
    for (const auto& item : texts("QQuickCheckBox")) {
      if (item.item->property("kind").toString() == kind) found.push_back(item.item);
    }
    return found;
  }
  double yOf(const QString& text) const {
    for (const auto& item : texts("QQuickText")) {
      if (item.text == text) return item.y;
    }
    for (const auto& item : texts("QQuickAbstractButton")) {
      if (item.text == text) return item.y;
    }
    return -1;
  }

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<QmlViewLoader> loader_;
  platform::ManualClock clock_;
  ScriptedLocalMCPBroker broker_;
  int dismissals_ = 0;
  std::unique_ptr<LocalMCPSetupModel> model_;
  std::unique_ptr<QQuickItem> sheet_;
  std::unique_ptr<QQuickWindow> window_;
};

TEST_F(LocalMCPSetupSheetTest, ItShowsTheCodeRowThenTheChoicesOfAMatch) {
  auto& model = open();
  ASSERT_TRUE(sheet_);
  (void)draw();
  EXPECT_EQ(sheet_->width(), 520);
  const QString title = "로컬 MCP 연결";
  const QString instruction = "현재 MCP의 twklocal://connection 리소스에서 코드를 확인해 붙여 넣어 주세요.";
  EXPECT_EQ(textsOf("QQuickText").mid(0, 2), (QStringList{title, instruction}));
  EXPECT_EQ(textsOf("QQuickAbstractButton"), (QStringList{"연결 확인", "취소", "허용"}));
  auto* field = sheet_->findChild<QQuickItem*>("code-field");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->property("placeholderText").toString(), "연결 코드");
  EXPECT_LT(yOf(title), yOf(instruction));
  EXPECT_LT(yOf(instruction), yOf("연결 확인"));
  EXPECT_LT(yOf("연결 확인"), yOf("허용"));
  EXPECT_TRUE(toggles("tool").empty());

  match(model);
  const QImage image = draw();
  EXPECT_EQ(image.width(), 520);
  // Every text is Korean but the profile's own name and the typed code.
  EXPECT_EQ(textsNotInKorean(visibleTexts(*sheet_), {"Default", kSheetCode}), std::vector<std::string>{});
  saveKoreanPicture(image, "local-agents-approval");
  std::vector<QString> tools;
  for (QQuickItem* toggle : toggles("tool")) tools.push_back(toggle->property("text").toString());
  ASSERT_EQ(tools.size(), 30u);
  for (const char* hidden : {"twk_capture_chunk", "twk_capture_release", "twk_unlock_request"}) {
    EXPECT_EQ(std::find(tools.begin(), tools.end(), QString(hidden)), tools.end()) << hidden;
  }
  EXPECT_EQ(tools.front(), "연결 상태");
  EXPECT_EQ(tools.back(), "모니터 절전 중 작업");

  const QStringList shownTexts = textsOf("QQuickText");
  for (const char* text : {"공유 책상 · Default", "디스플레이 이름", "배치", "화면 크기", "공유 단축키 7개", "허용 기간"}) {
    EXPECT_TRUE(shownTexts.contains(text)) << text;
  }
  EXPECT_EQ(toggles("read").size(), 4u);
  EXPECT_EQ(toggles("publication").size(), 4u);
  for (QQuickItem* toggle : toggles("read")) EXPECT_EQ(toggle->property("text").toString(), "조회");
  for (QQuickItem* toggle : toggles("publication")) EXPECT_EQ(toggle->property("text").toString(), "게시");
  ASSERT_EQ(toggles("inventory").size(), 1u);
  EXPECT_EQ(toggles("inventory")[0]->property("text").toString(),
            "설치 공통 화면 기록 게시 (전체 기록 조회는 허용하지 않음)");
  auto* picker = sheet_->findChild<QQuickItem*>("period-picker");
  ASSERT_NE(picker, nullptr);
  QStringList options;
  for (const auto& entry : picker->property("entries").toList()) options << entry.toMap().value("text").toString();
  EXPECT_EQ(options, (QStringList{"이 연결 동안", "5분", "15분", "1시간"}));
  EXPECT_EQ(textsOf("QQuickAbstractButton").filter("철회").size(), 1);

  auto* choices = sheet_->findChild<QQuickItem*>("choices");
  ASSERT_NE(choices, nullptr);
  EXPECT_EQ(choices->height(), 400) << "the choices scroll within 400 points";

  // The picture holds the Hangul title drawn with glyphs, not boxes.
  QFont titleFont;
  titleFont.setPixelSize(13);
  EXPECT_TRUE(drawnWithGlyphs(title, titleFont));
  QQuickItem* titleItem = nullptr;
  for (const auto& item : texts("QQuickText")) {
    if (item.text == title) titleItem = item.item;
  }
  ASSERT_NE(titleItem, nullptr);
  const QRect titlePlace =
      titleItem->mapRectToItem(sheet_.get(), QRectF(0, 0, titleItem->implicitWidth(), titleItem->height())).toAlignedRect();
  EXPECT_GT(distinctColours(image.copy(titlePlace)), 2);
  const QByteArray png = OffscreenRendering::pngBytes(image);
  ASSERT_FALSE(png.isEmpty());
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath("local-mcp-setup-sheet.png");
  ASSERT_TRUE(image.save(path, "PNG"));
  EXPECT_EQ(QImage(path).size(), image.size());

  // Typing hides the choices and the picker at once.
  model.setCodeText(kSheetCode + "x");
  drainEvents();
  EXPECT_FALSE(choices->isVisible());
  EXPECT_FALSE(sheet_->findChild<QQuickItem*>("period")->isVisible());
}

TEST_F(LocalMCPSetupSheetTest, OutsideTextIsShownAsItsOwnCharacters) {
  const QString markup = R"(<b>A</b><img src="file:///x">)";
  broker_.replies["lookup"].push_back(json::Json{{"connectionId", kSheetCode},
                                                 {"profileName", "<i>P</i>"},
                                                 {"screens", json::Json::array({{{"id", "S1"}, {"name", markup.toStdString()}}})},
                                                 {"workDisplay", {{"uuid", "<u>U</u>"}}}});
  auto& model = open();
  match(model);
  model.setToggle(LocalMCPSetupToggle::Kind::inventory, "inventory", true);
  (void)draw();
  ASSERT_EQ(toggles("screen").size(), 1u);
  EXPECT_EQ(toggles("screen")[0]->property("text").toString(), markup);
  const QStringList shownTexts = textsOf("QQuickText");
  EXPECT_TRUE(shownTexts.contains(markup));
  EXPECT_TRUE(shownTexts.contains("공유 책상 · <i>P</i>"));
  EXPECT_TRUE(shownTexts.contains("등록된 작업 화면 하나: <u>U</u>"));
  // Every text of the sheet is plain text: no markup is read, nothing loaded.
  for (const auto& item : texts("QQuickText")) {
    if (!item.text.contains('<')) continue;
    EXPECT_EQ(item.item->property("textFormat").toInt(), 0 /* Text.PlainText */) << item.text.toStdString();
  }
  EXPECT_TRUE(model.state().chosenScreens.empty());
}

TEST_F(LocalMCPSetupSheetTest, EscapeIsCancelAndEndsTheLease) {
  open();
  ASSERT_TRUE(sheet_);
  window_ = std::make_unique<QQuickWindow>();
  window_->resize(520, int(sheet_->implicitHeight()));
  sheet_->setParentItem(window_->contentItem());
  window_->show();
  window_->requestActivate();
  sheet_->forceActiveFocus();
  drainEvents();
  (void)window_->grabWindow();
  pressKey(*window_, Qt::Key_Escape);
  drainEvents();
  EXPECT_EQ(broker_.count("end"), 1u);
  EXPECT_EQ(dismissals_, 1);
}

// In English a match's whole sheet reads English: the tools, the groups and
// the shortcuts, the captions, the work display's line and an error; the
// profile's and the screens' names are the person's own.
TEST_F(LocalMCPSetupSheetTest, ShownInEnglishAMatchHoldsNoKorean) {
  ASSERT_TRUE(showsEnglish()) << "for the English copy of the tests (KoreanWindows.*)";
  broker_.replies["lookup"].push_back(json::Json{{"connectionId", kSheetCode},
                                                 {"profileName", "내 책상"},
                                                 {"screens", json::Json::array({{{"id", "S1"}, {"name", "작업실"}}})},
                                                 {"workDisplay", {{"uuid", "U"}}}});
  auto& model = open();
  match(model);
  model.setToggle(LocalMCPSetupToggle::Kind::publication, "shortcuts", true);
  model.setToggle(LocalMCPSetupToggle::Kind::inventory, "inventory", true);
  const QImage image = draw();
  std::vector<std::string> shownTexts;
  for (const char* kind : {"QQuickText", "QQuickAbstractButton"}) {
    for (const auto& text : textsOf(kind)) shownTexts.push_back(text.toStdString());
  }
  EXPECT_GT(shownTexts.size(), 20u);
  EXPECT_EQ(textsNotInEnglish(shownTexts, {"내 책상", "작업실"}), std::vector<std::string>{});
  saveKoreanPicture(image, "local-mcp-sheet");
}

}  // namespace
}  // namespace tw::testing
