// Display modes and their timed preview asked of the installed helper as a
// process of a simulated Mac: the listing, a preview that changes the
// monitor and keeps layout changes away, its revert by cancel, by the next
// preview and by the detached watchdog at expiry, and the confirm and
// finalize that keep it.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "helper/native/display_settings_control_preview.hpp"
#include "helper/native/display_settings_preview_store.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/state/state_file.hpp"
#include "tests/simulated_mac.hpp"

extern char** environ;

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPreviewHelper = "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
constexpr const char* kPending = "텍스트 크기 미리보기를 유지하거나 되돌린 뒤 배치를 변경해 주세요.";

std::string uuidToken(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "5D0E4C21-7B1A-4C3E-9F00-%012d", n);
  return text;
}

// The process whose arguments are the watchdog's for `token`, if one runs.
std::optional<pid_t> watchdogOf(const std::string& token) {
  const std::string wanted = std::string(DisplaySettingsControl::watchdogArgument) + '\0' + token + '\0';
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (cmdline.size() >= wanted.size() && cmdline.compare(cmdline.size() - wanted.size(), wanted.size(), wanted) == 0) {
      return static_cast<pid_t>(std::stoi(name));
    }
  }
  return std::nullopt;
}

// The default desk: panel 1 and monitor 2 (2560 x 1440 as mode 1,
// 1920 x 1080 as mode 2, 1280 x 720 HiDPI as mode 3).
class DisplaySettingsPreviewRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fs::path(platform::buildDirectory()) / kPreviewHelper)) << "build with scripts/build";
    ASSERT_TRUE(mac_.initialized());
    scopedHome_ = std::make_unique<testing::ScopedHome>(mac_.home());
  }
  // Every watchdog of this test ends before its Mac goes: each finds nothing
  // of its own pending at its next check.
  void TearDown() override {
    for (const auto& token : tokens_) {
      if (const auto pid = watchdogOf(token)) {
        EXPECT_TRUE(testing::waitForExit(*pid)) << token;
      }
    }
    scopedHome_.reset();
  }

  // The helper's answer. A pending preview's watchdog holds the store's lock
  // for a moment four times a second, and a request that meets it is told
  // to try again: so the test does, as a caller would.
  json::Json ask(json::Json request) const {
    const json::Json busy = {{"ok", false}, {"error", std::string(DisplaySettingsPreviewStore::busyMessage)}};
    json::Json answer;
    for (int attempt = 0; attempt < 20; ++attempt) {
      const auto run = testing::runBuilt(kPreviewHelper, {}, mac_.home(), request.dump());
      answer = json::Json::parse(run.out, nullptr, false);
      if (answer != busy) break;
    }
    return answer;
  }
  json::Json ask(const std::string& operation, const std::string& token) const {
    return ask({{"operation", operation}, {"token", token}});
  }
  json::Json previewRequest(const std::string& token, uint32_t mode) {
    tokens_.insert(token);
    return {{"operation", "previewDisplaySettings"},
            {"protocolVersion", 2},
            {"token", token},
            {"settingsChanges", {{{"displayUUID", mac_.displayUUID(1)}, {"modeID", mode}}}}};
  }
  json::Json preview(const std::string& token, uint32_t mode) { return ask(previewRequest(token, mode)); }

  void sim(const QStringList& args) const {
    const auto run = mac_.sim(args);
    ASSERT_EQ(run.exit, 0) << run.err;
  }
  json::Json monitor() const {
    return platform::sim::readStateFile(mac_.home() + "/.tarnwick-sim/displays.json").value()["displays"][1];
  }
  fs::path previewFile() const { return dataDirectory() / DisplaySettingsPreviewStore::fileName; }

  // Moves the Mac's clock past the preview's expiry and waits for its
  // watchdog to revert it and end.
  void expireAndWaitForTheWatchdog(const std::string& token, const QString& advance = "46s") {
    const auto watchdog = watchdogOf(token);
    ASSERT_TRUE(watchdog) << "no watchdog runs for " << token;
    sim({"clock", "advance", advance});
    EXPECT_TRUE(testing::waitForExit(*watchdog));
  }

  testing::SimulatedMac mac_;
  std::unique_ptr<testing::ScopedHome> scopedHome_;
  std::set<std::string> tokens_;
};

TEST_F(DisplaySettingsPreviewRequestsTest, TheListingShowsEveryDisplayWithItsModesOneShotAndResident) {
  const json::Json reply = ask({{"operation", "displaySettings"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  ASSERT_EQ(reply["settings"].size(), 2u);
  const auto document = platform::sim::readStateFile(mac_.home() + "/.tarnwick-sim/displays.json").value();
  for (size_t index = 0; index < 2; ++index) {
    const json::Json& entry = reply["settings"][index];
    EXPECT_EQ(entry["displayUUID"], mac_.displayUUID(index));
    std::set<uint32_t> ids;
    int current = 0;
    for (const auto& mode : entry["modes"]) {
      EXPECT_TRUE(ids.insert(mode["id"].get<uint32_t>()).second) << "mode " << mode["id"] << " twice";
      current += mode["isCurrent"].get<bool>() ? 1 : 0;
    }
    EXPECT_EQ(ids.size(), document["displays"][index]["modes"].size());
    EXPECT_EQ(current, 1);
  }

  QProcess resident;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(mac_.home()));
  resident.setProcessEnvironment(environment);
  resident.start(QString::fromStdString(platform::buildDirectory() + "/" + kPreviewHelper), {"--serve-reads"});
  ASSERT_TRUE(resident.waitForStarted());
  resident.write("{\"operation\":\"displaySettings\"}\n{\"operation\":\"displaySettingsPreviewActive\"}\n");
  resident.closeWriteChannel();
  ASSERT_TRUE(resident.waitForFinished());
  const auto lines = QString::fromUtf8(resident.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(json::Json::parse(lines[0].toStdString())["settings"], reply["settings"]);
  EXPECT_EQ(json::Json::parse(lines[1].toStdString()), (json::Json{{"ok", true}, {"details", "inactive"}}));
}

TEST_F(DisplaySettingsPreviewRequestsTest, APendingPreviewHoldsOffLayoutChangesUntilCancelled) {
  const std::string token = uuidToken(1);
  const json::Json reply = preview(token, 2);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["details"], "changed");
  EXPECT_EQ(reply["settingsCommitted"], false);
  EXPECT_EQ(monitor()["currentMode"], 2);
  EXPECT_TRUE(fs::exists(previewFile()));

  const json::Json active = ask({{"operation", "displaySettingsPreviewActive"}});
  EXPECT_EQ(active, (json::Json{{"ok", true}, {"token", token}, {"details", "active"},
                                {"previewExpiresAt", reply["previewExpiresAt"]}}));

  const json::Json refused = {{"ok", false}, {"error", kPending}};
  for (const char* operation : {"applyLocal", "applyLinks", "restore"}) {
    EXPECT_EQ(ask({{"operation", operation}, {"protocolVersion", 2}, {"token", uuidToken(99)}, {"expectedOrigins", json::Json::array()}}),
              refused)
        << operation;
  }
  EXPECT_EQ(ask({{"operation", "setDisplayBlanking"}, {"protocolVersion", 2}, {"token", "on"}}), refused);

  EXPECT_EQ(ask("cancelDisplaySettings", token), (json::Json{{"ok", true}}));
  EXPECT_EQ(monitor()["currentMode"], 1);
  EXPECT_FALSE(fs::exists(previewFile()));
  EXPECT_EQ(ask({{"operation", "displaySettingsPreviewActive"}}), (json::Json{{"ok", true}, {"details", "inactive"}}));
}

TEST_F(DisplaySettingsPreviewRequestsTest, AnExpiredPreviewGoesBackThroughTheNextPreviewOrTheWatchdog) {
  const std::string first = uuidToken(2);
  ASSERT_EQ(preview(first, 2)["ok"], true);
  EXPECT_EQ(preview(uuidToken(3), 3)["error"], "진행 중인 미리보기를 먼저 유지하거나 되돌려 주세요.");

  // The first watchdog's reverts fail until its time is up: the next
  // preview takes the expired one back before it applies its own.
  sim({"fault", "add", "api:displays.begin", "--status", "1000"});
  expireAndWaitForTheWatchdog(first, "76s");
  EXPECT_EQ(monitor()["currentMode"], 2) << "the watchdog's revert failed";
  sim({"fault", "clear"});
  const std::string second = uuidToken(4);
  const json::Json next = preview(second, 3);
  ASSERT_EQ(next["ok"], true) << next.dump();
  EXPECT_EQ(monitor()["currentMode"], 3);
  EXPECT_EQ(ask("cancelDisplaySettings", second)["ok"], true);
  EXPECT_EQ(monitor()["currentMode"], 1);

  const std::string third = uuidToken(5);
  ASSERT_EQ(preview(third, 2)["ok"], true);
  expireAndWaitForTheWatchdog(third);
  EXPECT_EQ(monitor()["currentMode"], 1);
  EXPECT_FALSE(fs::exists(previewFile()));
}

TEST_F(DisplaySettingsPreviewRequestsTest, ConfirmAndFinalizeKeepTheModeAndLeaveTheReceipt) {
  const std::string token = uuidToken(6);
  ASSERT_EQ(preview(token, 2)["ok"], true);
  EXPECT_EQ(ask("confirmDisplaySettings", token), (json::Json{{"ok", true}, {"settingsCommitted", true}}));
  EXPECT_EQ(monitor()["permanent"]["mode"], 2);
  for (const char* attempt : {"first", "repeated"}) {
    const json::Json finalized = ask("finalizeDisplaySettings", token);
    EXPECT_EQ(finalized["ok"], true) << attempt;
    // The displays as they stand after the change, the kept mode among them.
    ASSERT_TRUE(finalized.contains("settings") && finalized["settings"].is_array()) << attempt;
    EXPECT_FALSE(finalized["settings"].empty()) << attempt;
  }
  std::ifstream receipt(dataDirectory() / DisplaySettingsPreviewStore::receiptFileName);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(receipt)), std::istreambuf_iterator<char>()), token);
  EXPECT_FALSE(fs::exists(previewFile()));

  const struct {
    json::Json request;
    const char* error;
  } refusals[] = {
      {{{"operation", "finalizeDisplaySettings"}, {"token", "7"}}, "유효하지 않은 디스플레이 설정 번호입니다."},
      {{{"operation", "finalizeDisplaySettings"}, {"token", uuidToken(7)}},
       "미리보기가 취소되었거나 확인 시간이 지났습니다. 현재 디스플레이 설정을 다시 확인해 주세요."},
      {{{"operation", "confirmDisplaySettings"}, {"token", token}}, "디스플레이 설정 미리보기가 끝났습니다."},
      {previewRequest(token, 3), "이미 완료된 설정 요청입니다."},
      {{{"operation", "previewDisplaySettings"}, {"protocolVersion", 2}}, "변경할 디스플레이 설정이 없습니다."},
      {{{"operation", "confirmDisplaySettings"}}, "확인할 디스플레이 설정이 없습니다."},
      {{{"operation", "cancelDisplaySettings"}}, "되돌릴 디스플레이 설정이 없습니다."},
      {{{"operation", "finalizeDisplaySettings"}}, "저장할 디스플레이 설정이 없습니다."},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(ask(c.request), (json::Json{{"ok", false}, {"error", c.error}})) << c.request.dump();
  }
  EXPECT_EQ(monitor()["currentMode"], 2);
}

// The request process is killed once its change took effect, while it waits
// to write its reply: the watchdog it started lives on, holding nothing of
// it, and reverts the preview at expiry.
TEST_F(DisplaySettingsPreviewRequestsTest, TheWatchdogOutlivesAKilledRequester) {
  const std::string token = uuidToken(8);
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC | O_NONBLOCK), 0);
  while (::write(output[1], "x", 1) == 1) {
  }  // a reader that never reads: the reply cannot be written
  ::fcntl(output[1], F_SETFL, 0);

  std::vector<std::string> environment{"HOME=" + mac_.home()};
  for (char** entry = environ; *entry; ++entry) {
    if (std::string_view(*entry).substr(0, 5) != "HOME=") environment.emplace_back(*entry);
  }
  const auto requester = platform::spawnProgram(platform::buildDirectory() + "/" + kPreviewHelper, {}, environment,
                                                {input[0], output[1], -1});
  ::close(input[0]);
  ::close(output[1]);
  ASSERT_TRUE(requester);
  const std::string request = previewRequest(token, 2).dump();
  ASSERT_EQ(::write(input[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ::close(input[1]);

  ASSERT_TRUE(testing::spinUntil([&] {
    std::ifstream file(previewFile());
    const auto record = json::Json::parse(file, nullptr, false);
    return record.is_object() && record.contains("applied");
  })) << "the preview never took effect";
  ::kill(*requester, SIGKILL);
  ::waitpid(*requester, nullptr, 0);
  ::close(output[0]);
  EXPECT_EQ(monitor()["currentMode"], 2);

  const auto watchdog = watchdogOf(token);
  ASSERT_TRUE(watchdog);
  std::ifstream stat("/proc/" + std::to_string(*watchdog) + "/stat");
  std::string field;
  std::vector<std::string> fields;
  std::getline(stat, field, ')');
  while (stat >> field) fields.push_back(field);
  ASSERT_GT(fields.size(), 4u);
  EXPECT_EQ(fields[3], std::to_string(*watchdog)) << "the watchdog leads a session of its own";
  // Its standard streams are the null device, and it holds none of the
  // requester's pipes (nor any other pipe or socket).
  const fs::path descriptors = "/proc/" + std::to_string(*watchdog) + "/fd";
  for (const char* stream : {"0", "1", "2"}) EXPECT_EQ(fs::read_symlink(descriptors / stream), "/dev/null");
  for (const auto& descriptor : fs::directory_iterator(descriptors)) {
    std::error_code gone;  // a file of its own check may close meanwhile
    const std::string target = fs::read_symlink(descriptor.path(), gone).string();
    EXPECT_EQ(target.rfind("pipe:", 0), std::string::npos) << target;
    EXPECT_EQ(target.rfind("socket:", 0), std::string::npos) << target;
  }

  expireAndWaitForTheWatchdog(token);
  EXPECT_EQ(monitor()["currentMode"], 1);
  EXPECT_FALSE(fs::exists(previewFile()));
}

}  // namespace
}  // namespace tw
