// Screen rotation asked of the installed helper as a process of a simulated
// Mac: the read and the local change through displayplacer, the activity
// note and the notice the change leaves.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "desk/desk_signals.hpp"
#include "observation/log_query_window.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/tasks/testing_application.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/state/state_file.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRotationMarker = "tw.test.rotation.marker";
constexpr const char* kInstalledHelper = "Tarnwick.app/Contents/Helpers/Tarnwick Helper";

class ScreenRotationRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(helper_)) << "build with scripts/build";
    ASSERT_TRUE(mac_.initialized());
    scopedHome_ = std::make_unique<testing::ScopedHome>(mac_.home());
    const auto bus = platform::notificationBusFolder();
    ASSERT_TRUE(bus) << bus.error();
    center_ = std::make_unique<platform::DistributedCenter>(*bus);
    for (const auto name : {DeskSignals::remoteChanged, std::string_view(kRotationMarker)}) {
      ASSERT_TRUE(center_->observe(std::string(name), [this](const auto& n) { received_.push_back(n.name); }));
    }
  }
  void TearDown() override {
    center_.reset();
    scopedHome_.reset();
  }

  json::Json ask(const std::string& request) const {
    const auto run = testing::runBuilt(kInstalledHelper, {}, mac_.home(), request);
    return json::Json::parse(run.out, nullptr, false);
  }

  std::vector<std::string> notices() {
    (void)center_->post(kRotationMarker);
    EXPECT_TRUE(testing::spinUntil([&] { return !received_.empty() && received_.back() == kRotationMarker; }));
    auto out = received_;
    if (!out.empty()) out.pop_back();
    received_.clear();
    return out;
  }

  json::Json display(uint32_t number) const {
    const auto document = platform::sim::readStateFile(mac_.home() + "/.tarnwick-sim/displays.json").value();
    for (const auto& entry : document["displays"]) {
      if (entry["number"] == number) return entry;
    }
    return nullptr;
  }

  std::string rotate(const std::string& uuid, const std::string& degrees, const std::string& extra = "") const {
    return R"({"operation":"changeScreenRotation")" + extra + R"(,"rotationChange":{"action":"rotate","displayUUID":")" +
           uuid + R"(","displayID":2,"degrees":)" + degrees + "}}";
  }

  testing::TestApplication app_;
  testing::SimulatedMac mac_;
  std::unique_ptr<testing::ScopedHome> scopedHome_;
  std::unique_ptr<platform::DistributedCenter> center_;
  std::vector<std::string> received_;
  const fs::path helper_ = fs::path(platform::buildDirectory()) / kInstalledHelper;
};

TEST_F(ScreenRotationRequestsTest, WithoutDisplayplacerNeitherOperationRuns) {
  const json::Json refusal = {{"ok", false}, {"error", "화면 회전에 필요한 displayplacer가 설치되어 있지 않습니다."}};
  EXPECT_EQ(ask(R"({"operation":"screenRotation"})"), refusal);
  EXPECT_EQ(ask(rotate(display(2)["uuid"], "90", R"(,"protocolVersion":2)")), refusal);
  EXPECT_TRUE(notices().empty());
}

TEST_F(ScreenRotationRequestsTest, ALocalChangeTurnsTheDisplayNotesActivityAndTellsOthers) {
  ASSERT_EQ(mac_.sim({"program", "install", "displayplacer", "/opt/homebrew/bin"}).exit, 0);
  const std::string uuid = display(2)["uuid"];
  const std::string activity = (dataDirectory() / LogQueryWindow::fileName).string();

  const json::Json refusals[] = {
      ask(rotate(uuid, "45", R"(,"protocolVersion":2)")),
      ask(rotate(uuid, "90")),
      ask(R"({"operation":"changeScreenRotation","protocolVersion":2,"rotationChange":{"action":"rotate",)"
          R"("displayUUID":")" + uuid + R"(","displayID":2,"degrees":90,"machineID":"ANOTHER-MAC"}})"),
  };
  EXPECT_EQ(refusals[0]["error"], "회전할 디스플레이와 각도를 확인해 주세요.");
  EXPECT_EQ(refusals[1]["error"], "화면 회전 요청을 확인할 수 없습니다.");
  EXPECT_EQ(refusals[2]["error"], "디스플레이의 Mac이 변경되었습니다. 다시 선택해 주세요.");
  EXPECT_EQ(display(2)["rotation"], 0);
  EXPECT_FALSE(fs::exists(activity));
  EXPECT_TRUE(notices().empty());

  const json::Json reply = ask(rotate(uuid, "90", R"(,"protocolVersion":2)"));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(display(2)["rotation"], 90);
  EXPECT_EQ(reply["rotation"]["displays"][1], (json::Json{{"uuid", uuid}, {"number", 2}, {"degrees", 90}}));
  EXPECT_TRUE(fs::exists(activity));
  EXPECT_EQ(notices(), std::vector<std::string>{std::string(DeskSignals::remoteChanged)});

  const json::Json read = ask(R"({"operation":"screenRotation"})");
  EXPECT_EQ(read["rotation"], reply["rotation"]);
  EXPECT_TRUE(notices().empty());
}

}  // namespace
}  // namespace tw
