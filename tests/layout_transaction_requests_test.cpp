// Layout transactions asked of the installed helper as a process of a
// simulated Mac: a reservation, its apply and its restore move the displays
// and back, failed moves leave no record behind, and each refusal carries its
// own message.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "helper/core/layout_transaction_error.hpp"
#include "helper/core/machine_identity.hpp"
#include "observation/log_query_window.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/sim/state/state_file.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLayoutHelper = "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
constexpr const char* kRestored = "현재 배치를 확인했습니다.";

// The default desk: built-in panel 1 (1512 × 982) at the origin, monitor 2
// (2560 × 1440) to its right.
class LayoutTransactionRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fs::path(platform::buildDirectory()) / kLayoutHelper)) << "build with scripts/build";
    ASSERT_TRUE(mac_.initialized());
    scopedHome_ = std::make_unique<testing::ScopedHome>(mac_.home());
  }
  void TearDown() override { scopedHome_.reset(); }

  json::Json ask(json::Json request) const {
    const auto run = testing::runBuilt(kLayoutHelper, {}, mac_.home(), request.dump());
    return json::Json::parse(run.out, nullptr, false);
  }
  json::Json write(const std::string& operation, json::Json fields) const {
    fields["operation"] = operation;
    fields["protocolVersion"] = 2;
    return ask(std::move(fields));
  }
  void sim(const QStringList& args) const {
    const auto run = mac_.sim(args);
    ASSERT_EQ(run.exit, 0) << run.err;
  }

  json::Json display(uint32_t number) const {
    const auto document = platform::sim::readStateFile(mac_.home() + "/.tarnwick-sim/displays.json").value();
    for (const auto& entry : document["displays"]) {
      if (entry["number"] == number) return entry;
    }
    return nullptr;
  }
  std::string uuid(uint32_t number) const { return display(number)["uuid"]; }
  json::Json origin(uint32_t number, int x, int y) const { return {{"uuid", uuid(number)}, {"x", x}, {"y", y}}; }
  json::Json placed(uint32_t number) const { return display(number)["origin"]; }

  fs::path folder() const { return dataDirectory() / "transactions"; }
  fs::path record(const std::string& token) const { return folder() / (token + ".json"); }
  json::Json recordOf(const std::string& token) const {
    std::ifstream in(record(token));
    return json::Json::parse(in, nullptr, false);
  }
  static mode_t modeOf(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
  }

  // Reserves `target` against the displays as they stand now.
  std::string reserve(const json::Json& current, const json::Json& target) const {
    const auto reply = write("reserveLocal", {{"origins", target}, {"expectedOrigins", current}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply.value("token", std::string());
  }

  testing::SimulatedMac mac_;
  std::unique_ptr<testing::ScopedHome> scopedHome_;
};

TEST_F(LayoutTransactionRequestsTest, AReservedApplyMovesTheDisplaysAndARestoreMovesThemBack) {
  const json::Json current = {origin(1, 0, 0), origin(2, 1512, 0)};
  const json::Json target = {origin(1, 0, 0), origin(2, -2560, 0)};
  const std::string invalid(LayoutTransactionError::invalidMessage);

  const json::Json refusals[] = {
      write("reserveLocal", {{"origins", target}, {"expectedOrigins", {origin(1, 0, 0), origin(2, 1513, 0)}}}),
      write("reserveLocal", {{"origins", {origin(1, 0, 0)}}, {"expectedOrigins", current}}),
      write("reserveLocal", {{"origins", {origin(1, 0, 0), origin(1, 1512, 0)}}, {"expectedOrigins", current}}),
      write("reserveLocal", {{"origins", target}}),
  };
  for (const auto& reply : refusals) EXPECT_EQ(reply, (json::Json{{"ok", false}, {"error", invalid}}));

  // The current origins in another order are the same origins.
  const std::string token = reserve({current[1], current[0]}, target);
  ASSERT_EQ(token.size(), 36u);
  EXPECT_EQ(token, QString::fromStdString(token).toUpper().toStdString());
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_EQ(modeOf(record(token)), 0600u);
  json::Json stored = recordOf(token);
  EXPECT_EQ(stored["operation"], "local");
  EXPECT_EQ(stored["origins"], current);
  EXPECT_EQ(stored["plannedOrigins"], target);
  EXPECT_TRUE(stored["createdAt"].is_number());
  EXPECT_EQ(stored["token"], token);
  EXPECT_EQ(stored["receiverID"], machineIdentity());
  EXPECT_FALSE(stored.contains("appliedOrigins"));

  const fs::path activity = dataDirectory() / LogQueryWindow::fileName;
  const json::Json applied = write("applyLocal", {{"origins", target}, {"expectedOrigins", current}, {"token", token}});
  EXPECT_EQ(applied, (json::Json{{"ok", true}, {"token", token}}));
  EXPECT_EQ(placed(2), json::Json::array({-2560, 0}));
  EXPECT_EQ(recordOf(token)["appliedOrigins"], target);
  EXPECT_TRUE(fs::exists(activity));

  // A record is applied once; a second apply moves nothing.
  EXPECT_EQ(write("applyLocal", {{"origins", current}, {"token", token}})["error"], invalid);
  EXPECT_EQ(placed(2), json::Json::array({-2560, 0}));

  const json::Json restored = {{"ok", true}, {"details", kRestored}};
  EXPECT_EQ(ask({{"operation", "restore"}, {"token", token}}), restored);
  EXPECT_EQ(placed(2), json::Json::array({1512, 0}));
  EXPECT_FALSE(fs::exists(record(token)));
  EXPECT_EQ(ask({{"operation", "restore"}, {"token", token}}), restored);
}

TEST_F(LayoutTransactionRequestsTest, ARestoreLeavesADisplayTheUserMovedSince) {
  const json::Json current = {origin(1, 0, 0), origin(2, 1512, 0)};
  const json::Json target = {origin(1, 0, 0), origin(2, 0, 982)};
  const std::string token = reserve(current, target);
  ASSERT_EQ(write("applyLocal", {{"origins", target}, {"token", token}})["ok"], true);
  sim({"display", "move", "2", "-2560,0"});

  // The lower-case spelling of a token names the same record.
  std::string lower = QString::fromStdString(token).toLower().toStdString();
  EXPECT_EQ(ask({{"operation", "restore"}, {"token", lower}}), (json::Json{{"ok", true}, {"details", kRestored}}));
  EXPECT_EQ(placed(2), json::Json::array({-2560, 0}));
  EXPECT_FALSE(fs::exists(record(token)));
}

TEST_F(LayoutTransactionRequestsTest, AMoveTheSystemRefusedOrPlacedElsewhereLeavesNoRecord) {
  // Panel 1, monitor 3 to its right, and monitor 2 to go under monitor 3.
  sim({"display", "add", "--external"});
  const json::Json current = {origin(1, 0, 0), origin(2, 1512, 0), origin(3, 4072, 0)};
  const json::Json target = {origin(1, 0, 0), origin(2, 1920, 1440), origin(3, 1512, 0)};

  sim({"fault", "add", "api:displays.configureOrigin", "--status", "1001", "--count", "1"});
  const std::string refused = reserve(current, target);
  EXPECT_EQ(write("applyLocal", {{"origins", target}, {"token", refused}})["error"], "디스플레이 위치 설정에 실패했습니다.");
  EXPECT_EQ(placed(2), json::Json::array({1512, 0}));
  EXPECT_FALSE(fs::exists(record(refused)));

  const std::string shift = R"({"shift": {"uuid": ")" + uuid(2) + R"(", "dx": -1}})";
  sim({"fault", "add", "api:displays.complete", "--value", QString::fromStdString(shift), "--count", "1"});
  const std::string token = reserve(current, target);
  EXPECT_EQ(write("applyLocal", {{"origins", target}, {"token", token}})["error"],
            "macOS가 요청한 위치를 변경했습니다. 적용 결과를 확인해 주세요.");
  EXPECT_EQ(placed(2), json::Json::array({1919, 1440}));
  EXPECT_FALSE(fs::exists(record(token)));
}

TEST_F(LayoutTransactionRequestsTest, EachRefusalHasItsMessageAndTouchesNoRecord) {
  const auto error = [](const json::Json& reply) { return reply.value("error", std::string("(none)")); };
  EXPECT_EQ(error(ask({{"operation", "discardTransaction"}, {"token", "../x"}})), "유효하지 않은 복원 기록입니다.");
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_FALSE(fs::exists(dataDirectory() / "x.json"));
  EXPECT_EQ(error(ask({{"operation", "discardTransaction"}})), "복원 기록이 없습니다.");
  EXPECT_EQ(error(ask({{"operation", "restore"}, {"token", "abc"}})), "복원 기록이 없습니다.");
  EXPECT_EQ(error(write("applyLocal", {{"token", "abc"}})), "화면 위치가 없습니다.");
  const json::Json badEdge = {{{{"device", uuid(1)}, {"display", uuid(1)}, {"anchor", {{"edge", "Left"}, {"offset", 0.5}}}},
                               {{"device", uuid(2)}, {"display", uuid(2)}, {"anchor", {{"edge", "right"}, {"offset", 0.5}}}}}};
  EXPECT_EQ(error(write("applyLinks", {{"links", badEdge}, {"token", uuid(1)}})), "유효하지 않은 연결점입니다.");
  sim({"desk", "link", QString::fromStdString(uuid(1) + ":" + uuid(1) + ":right@0.5"),
       QString::fromStdString(uuid(2) + ":" + uuid(2) + ":left@0.5")});
  const json::Json otherLinks = {{{{"device", uuid(1)}, {"display", uuid(1)}, {"anchor", {{"edge", "top"}, {"offset", 0.5}}}},
                                  {{"device", uuid(2)}, {"display", uuid(2)}, {"anchor", {{"edge", "bottom"}, {"offset", 0.5}}}}}};
  EXPECT_EQ(error(write("checkpoint", {{"links", otherLinks}, {"plannedLinks", otherLinks}})),
            "Mac 연결 배치가 변경되어 적용을 취소했습니다.");

  // A token without a record is discarded, as often as asked.
  const std::string unknown = "0E0E6C1A-9B7D-4C21-8E55-3F00A1B2C3D4";
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ask({{"operation", "discardTransaction"}, {"token", unknown}}), (json::Json{{"ok", true}}));
  }

  // A record that cannot be decoded stays, and its decoding error is the answer.
  std::ofstream(record(unknown)) << "{\"operation\":";
  const auto broken = ask({{"operation", "discardTransaction"}, {"token", unknown}});
  EXPECT_EQ(broken["ok"], false);
  EXPECT_NE(error(broken).find(unknown + ".json"), std::string::npos) << broken.dump();
  EXPECT_TRUE(fs::exists(record(unknown)));
}

}  // namespace
}  // namespace tw
