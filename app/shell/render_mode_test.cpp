#include "app/shell/render_mode.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPoint>
#include <filesystem>
#include <fstream>

#include "app/qml/testing_gui_application.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "contracts/text_size_planner.hpp"
#include "controller/model/testing_model.hpp"
#include "links/helper_session.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

class RenderModeTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    gui_ = testing::guiApplicationForTest();
    if (!testing::hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    ModelTest::SetUp();
    folder_ = fs::path(root_.path().toStdString());
    // The model of the mode lives in a throw-away folder of its own.
    storage_ = (folder_ / "Quorvane-render-0B4A1C1E-5D2B-4F55-9E2C-3C1A6B7D8E9F").string();
    fs::create_directories(storage_);
  }

  // Three displays over two Macs; `helpers` says which of them have their helper.
  static RPCResponse replyOfThreeScreens(bool helpers) {
    auto built = testing::makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1512, 982});
    built.physicalID = "builtin:mac-a";
    auto right = testing::makeScreen("mac-a", "A2", Frame{1512, -200, 2560, 1440});
    auto other = testing::makePrimaryScreen("mac-b", "B1", Frame{-1920, 0, 1920, 1080});
    for (auto* screen : {&built, &right, &other}) screen->helperAvailable = helpers;
    return RPCResponse{.ok = true, .snapshot = testing::makeSnapshot("mac-a", {built, right, other})};
  }

  std::string writeReply(const std::string& bytes) const {
    const auto path = (folder_ / "reply.json").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }
  std::string writeReply(const RPCResponse& reply) const {
    return writeReply(reply.toJson(DateForm::iso8601).dump());
  }

  struct Rendered {
    std::optional<int> status;
    std::string err;
    QImage image;
  };
  Rendered render(QuorvaneModel& model, const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"Tarnwick"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    Rendered rendered;
    rendered.status =
        RenderMode::render(model, arguments, [&](std::string_view bytes) { rendered.err += bytes; });
    rendered.image = QImage(QString::fromStdString(image()));
    return rendered;
  }

  std::string image() const { return (folder_ / "out.png").string(); }


  std::unique_ptr<QGuiApplication> gui_;
  fs::path folder_;
};

TEST_F(RenderModeTest, DrawsTheEditorOverTheRepliesScreensAndLeavesOnlyTheImage) {
  auto& model = make();
  const auto reply = writeReply(replyOfThreeScreens(true));
  const auto rendered = render(model, {"--render", image(), reply, "--render-dirty"});
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_EQ(rendered.err, "");
  EXPECT_EQ(rendered.image.size(), QSize(580, 600));
  EXPECT_GT(testing::distinctColours(rendered.image), 2);
  EXPECT_EQ(model.screens->size(), 3u);
  EXPECT_EQ(model.baseline, model.screens.get());
  EXPECT_EQ(model.selection.get(), std::optional<std::string>("mac-a/A1"));
  EXPECT_TRUE(model.dirty);
  EXPECT_FALSE(model.routingPending);
  EXPECT_TRUE(model.guideScreenIDs->empty());
  EXPECT_FALSE(fs::exists(storage_));
}

TEST_F(RenderModeTest, GuidesShowForTheBuiltInDisplayOnly) {
  auto& model = make();
  auto rendered = render(model, {"--render", image(), writeReply(replyOfThreeScreens(true)), "--render-guides"});
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_TRUE(model.guideScreenIDs->contains("mac-a/A1"));
  // The guide strokes are in the picture: it differs from one drawn without them.
  const QImage withGuides = rendered.image;
  fs::create_directories(storage_);
  auto& plain = make();
  const auto without = render(plain, {"--render", image(), writeReply(replyOfThreeScreens(true))});
  EXPECT_EQ(without.status, 0) << without.err;
  ASSERT_EQ(withGuides.size(), without.image.size());
  EXPECT_NE(withGuides, without.image);

  // Without a built-in display nothing moves and no guide shows.
  auto reply = replyOfThreeScreens(true);
  reply.snapshot->globalScreens.erase(reply.snapshot->globalScreens.begin());
  fs::create_directories(storage_);
  auto& other = make();
  rendered = render(other, {"--render", image(), writeReply(reply), "--render-guides"});
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_TRUE(other.guideScreenIDs->empty());
  EXPECT_EQ(other.screens.get(), reply.snapshot->globalScreens);
}

TEST_F(RenderModeTest, ChoosesTheViewAndItsSize) {
  struct Case {
    std::string name;
    std::optional<RPCResponse> reply;
    std::vector<std::string> options;
    QSize size;
  };
  const std::vector<Case> cases = {
      {"details of a display with its helper", replyOfThreeScreens(true), {"--render-details"}, QSize(290, 175)},
      {"details without a helper: the editor", replyOfThreeScreens(false), {"--render-details"}, QSize(580, 600)},
      {"no snapshot: the editor, empty", RPCResponse{.ok = true}, {"--light"}, QSize(580, 600)},
  };
  for (const auto& c : cases) {
    fs::remove(image());
    fs::create_directories(storage_);
    auto& model = make();
    std::vector<std::string> options{"--render", image(), writeReply(*c.reply)};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const auto rendered = render(model, options);
    EXPECT_EQ(rendered.status, 0) << c.name << ": " << rendered.err;
    EXPECT_EQ(rendered.image.size(), c.size) << c.name;
    EXPECT_GT(testing::distinctColours(rendered.image), 1) << c.name;
  }
}

// The details are drawn over the window background of the scheme asked for,
// never over transparency, with the header and the name field in the picture.
// One display: the canvas stands at 20, 38 and is 540 × 304, its corners
// rounded off in the window's background, in either appearance.
TEST_F(RenderModeTest, TheEditorsCanvasHasItsPlaceAndRoundedCorners) {
  const RPCResponse reply{
      .ok = true,
      .snapshot = testing::makeSnapshot("mac-a", {testing::makePrimaryScreen("mac-a", "A1", Frame{0, 0, 1920, 1080})})};
  for (const bool light : {false, true}) {
    SCOPED_TRACE(light ? "light" : "dark");
    fs::remove(image());
    fs::create_directories(storage_);
    auto& model = make();
    std::vector<std::string> options{"--render", image(), writeReply(reply)};
    if (light) options.push_back("--light");
    const auto rendered = render(model, options);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const QImage& picture = rendered.image;
    ASSERT_EQ(picture.size(), QSize(580, 600));
    const QRgb ground = picture.pixel(5, 5);
    EXPECT_EQ(QColor(ground).lightness() > 128, light);
    // Just inside each edge the canvas; just outside it, and in its very corners, the window.
    for (const QPoint inside : {QPoint(290, 41), QPoint(22, 190), QPoint(557, 190), QPoint(290, 339)}) {
      EXPECT_NE(picture.pixel(inside), ground) << inside.x() << ", " << inside.y();
    }
    for (const QPoint outside : {QPoint(290, 36), QPoint(18, 190), QPoint(562, 190), QPoint(290, 345),
                                 QPoint(21, 39), QPoint(558, 39), QPoint(21, 340)}) {
      EXPECT_EQ(picture.pixel(outside), ground) << outside.x() << ", " << outside.y();
    }
  }
}

TEST_F(RenderModeTest, DrawsTheDetailsOverTheWindowBackground) {
  for (const bool light : {false, true}) {
    fs::remove(image());
    fs::create_directories(storage_);
    auto& model = make();
    std::vector<std::string> options{"--render", image(), writeReply(replyOfThreeScreens(true)), "--render-details"};
    if (light) options.push_back("--light");
    const auto rendered = render(model, options);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    ASSERT_EQ(rendered.image.size(), QSize(290, 175));
    const QColor ground(rendered.image.pixel(2, 2));
    EXPECT_EQ(ground.alpha(), 255);
    EXPECT_EQ(ground.lightness() > 128, light);
    // Rows of the header's words and of the name field differ from the ground.
    const auto inkedIn = [&](int y) {
      int inked = 0;
      for (int x = 70; x < 250; ++x) inked += QColor(rendered.image.pixel(x, y)) != ground;
      return inked;
    };
    EXPECT_GT(inkedIn(26), 5) << light;
    EXPECT_GT(inkedIn(84), 5) << light;
  }
}

TEST_F(RenderModeTest, RefusesWhatItCannotDrawWithoutWritingAnImage) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string err;  // empty: any message
  };
  const std::string big(HelperSession::replyLimit + 1, ' ');
  const std::vector<Case> cases = {
      {"one argument", {"--render", image()}, ""},
      {"no argument", {"--render"}, ""},
      {"missing reply", {"--render", image(), (folder_ / "none.json").string()}, ""},
      {"not a reply", {"--render", image(), writeReply("{\"snapshot\":1}")}, ""},
      {"over the limit", {"--render", image(), writeReply(big)}, "도우미 응답이 너무 큽니다.\n"},
  };
  for (const auto& c : cases) {
    fs::create_directories(storage_);
    auto& model = make();
    const auto rendered = render(model, c.options);
    EXPECT_EQ(rendered.status, 1) << c.name;
    EXPECT_FALSE(rendered.err.empty()) << c.name;
    EXPECT_EQ(rendered.err.back(), '\n') << c.name;
    if (!c.err.empty()) {
      EXPECT_EQ(rendered.err, c.err) << c.name;
    }
    EXPECT_FALSE(fs::exists(image())) << c.name;
    EXPECT_FALSE(fs::exists(storage_)) << c.name;
  }
  // A reply exactly at the limit is read whole (and then refused as no JSON).
  fs::create_directories(storage_);
  auto& model = make();
  const auto atLimit = render(model, {"--render", image(), writeReply(std::string(HelperSession::replyLimit, ' '))});
  EXPECT_EQ(atLimit.status, 1);
  EXPECT_NE(atLimit.err, "도우미 응답이 너무 큽니다.\n");
}

TEST_F(RenderModeTest, HandsTheRepliesSettingsToTheDisplaySettingsModel) {
  auto& model = make();
  auto reply = replyOfThreeScreens(true);
  DisplaySettingsInventory inventory;
  inventory.screenID = "mac-a/A1";
  inventory.displayUUID = "A1";
  inventory.physicalID = "builtin:mac-a";
  inventory.name = "Built-in";
  inventory.isMain = true;
  inventory.hardware = DisplayHardware{.builtIn = true, .widthMM = 302, .heightMM = 196, .pixelWidth = 3024,
                                       .pixelHeight = 1964};
  inventory.modes = {DisplayModeOption{.id = 1, .width = 1512, .height = 982, .pixelWidth = 3024,
                                       .pixelHeight = 1964, .isCurrent = true, .isUsableForDesktopGUI = true}};
  reply.settings = std::vector<DisplaySettingsInventory>{inventory};
  const auto rendered = render(model, {"--render", image(), writeReply(reply), "--render-physical-pending"});
  EXPECT_EQ(rendered.status, 0) << rendered.err;
  EXPECT_EQ(model.displaySettings().inventories().size(), 1u);
  const auto target = model.displaySettings().preferences().targetMMPerPoint;
  ASSERT_TRUE(target);
  EXPECT_EQ(target, DisplayTextSizePlanner::defaultTarget(*reply.settings));
  EXPECT_TRUE(model.routingPending);
}

TEST_F(RenderModeTest, AbsentOptionLeavesTheDecisionToTheNextMode) {
  auto& model = make();
  EXPECT_EQ(RenderMode::render(model, {"Tarnwick", "--inspect"}, [](std::string_view) {}), std::nullopt);
  EXPECT_TRUE(fs::exists(storage_));
}

}  // namespace
}  // namespace tw
