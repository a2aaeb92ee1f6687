// The observation stamp and the resident read server, asked of the installed
// helper (or a copy of it) as a process of a simulated Mac.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <memory>

#include "links/helper_session.hpp"
#include "links/testing_helper_session.hpp"
#include "rpc/rpc_request.hpp"
#include "observation/log_query_window.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::realTimeLimit;

// Bounds for a real process on a busy machine; reached only by a hang.
constexpr int kStampStartMs = realTimeLimit(10'000);
constexpr int kStampProcessMs = realTimeLimit(30'000);

constexpr char kOwnDevice[] = "5C1E2A90-3B7D-4E61-9F08-2D4A6B8C0E13";
constexpr char kEmptyShortcutsRevision[] = "12404b45df23dc88c85970e21d5e350ca963c75c334401f0253ac486f6b33c46";
constexpr char kStampRequest[] = "{\"operation\":\"observationStamp\"}\n";

struct StampHelperRun {
  int exit = -1;  // -1: still running after the limit, or crashed
  std::string out;
};

class ObservationStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(helper_)) << "build with scripts/build";
    ASSERT_TRUE(mac_.initialized());
    scopedHome_ = std::make_unique<testing::ScopedHome>(mac_.home());
    fs::create_directories(dataDirectory());
    std::ofstream(dataDirectory() / "own-device.txt") << kOwnDevice << "\n";
  }
  void TearDown() override { scopedHome_.reset(); }

  void sim(const QStringList& words) const {
    const auto run = mac_.sim(words);
    ASSERT_EQ(run.exit, 0) << run.err;
  }

  void start(QProcess& process, const QStringList& args, const fs::path& program = {}) const {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(mac_.home()));
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString((program.empty() ? helper_ : program).string()), args);
    ASSERT_TRUE(process.waitForStarted(kStampStartMs));
  }

  // Runs the helper with `input`, then closes its input and waits for it.
  StampHelperRun run(const QStringList& args, const QByteArray& input, const fs::path& program = {}) const {
    QProcess process;
    start(process, args, program);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(kStampProcessMs)) {
      process.kill();
      process.waitForFinished();
      return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString()};
  }

  // The stamp of a one-shot helper, or the reply's error as `session`.
  json::Json stamp() const {
    const auto reply = json::Json::parse(run({}, kStampRequest).out, nullptr, false);
    if (!reply.is_object() || reply["ok"] != true) return {{"error", reply.is_object() ? reply["error"] : reply}};
    return reply["observationStamp"];
  }

  static std::string readLine(QProcess& process) {
    while (!process.canReadLine()) {
      if (!process.waitForReadyRead(kStampProcessMs)) return {};
    }
    return process.readLine().toStdString();
  }

  testing::SimulatedMac mac_;
  std::unique_ptr<testing::ScopedHome> scopedHome_;
  const fs::path helper_ = fs::path(platform::buildDirectory()) / "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
};

TEST_F(ObservationStampTest, ServesOnlyReadsInOrderAndEndsWithItsInput) {
  const auto hello = run({}, R"({"operation":"hello"})");
  const auto served = run({"--serve-reads"}, "{\"operation\":\"snapshot\"}\n{\"operation\":\"hello\"}\n\n"
                                             "{\"operation\":\"hel");
  EXPECT_EQ(served.exit, 0);
  ASSERT_EQ(json::Json::parse(hello.out)["capabilities"].size(), 12u);
  const std::string refusal = "{\"ok\":false,\"error\":\"상주 연결은 조회 요청만 지원합니다.\"}\n";
  ASSERT_TRUE(served.out.starts_with(refusal + hello.out)) << served.out;
  // The empty line gets an error reply; the unfinished last line gets none.
  const auto rest = served.out.substr(refusal.size() + hello.out.size());
  EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1);
  EXPECT_EQ(json::Json::parse(rest)["ok"], false);
}

TEST_F(ObservationStampTest, ServerSetUpAndOverflowExitTwoWithoutOutput) {
  const auto overflow = run({"--serve-reads"}, QByteArray(1'048'577, 'x'));
  EXPECT_EQ(overflow.exit, 2);
  EXPECT_EQ(overflow.out, "");

  sim({"fault", "add", "api:displayReconfiguration.register", "--status", "1000", "--count", "1"});
  const auto unregistered = run({"--serve-reads"}, kStampRequest);
  EXPECT_EQ(unregistered.exit, 2);
  EXPECT_EQ(unregistered.out, "");
}

TEST_F(ObservationStampTest, AReplacedExecutableEndsTheServerBeforeItsNextRequest) {
  QTemporaryDir folder;
  const fs::path copy = fs::path(folder.path().toStdString()) / "Tarnwick Helper";
  fs::copy_file(helper_, copy);
  QProcess server;
  start(server, {"--serve-reads"}, copy);
  server.write(R"({"operation":"hello"})" "\n");
  EXPECT_TRUE(readLine(server).starts_with("{\"ok\":true"));

  const fs::path fresh = copy.string() + ".new";
  fs::copy_file(helper_, fresh);
  fs::rename(fresh, copy);
  server.write(R"({"operation":"hello"})" "\n");
  ASSERT_TRUE(server.waitForFinished(kStampProcessMs));
  EXPECT_EQ(server.exitCode(), 0);
  EXPECT_EQ(server.readAllStandardOutput().toStdString(), "");
}

TEST_F(ObservationStampTest, ADrainingUpdateGateDoesNotStopARunningServer) {
  QProcess owner;
  owner.start("sleep", {"60"});
  ASSERT_TRUE(owner.waitForStarted(kStampStartMs));
  const QString pid = QString::number(owner.processId());
  QProcess server;
  start(server, {"--serve-reads"});
  server.write(R"({"operation":"hello"})" "\n");
  ASSERT_TRUE(readLine(server).starts_with("{\"ok\":true"));

  ASSERT_EQ(run({"--update-lock", "begin", pid}, {}).exit, 0);
  ASSERT_EQ(run({"--update-lock", "drain", pid}, {}).exit, 0);
  EXPECT_TRUE(run({"--serve-reads"}, kStampRequest).out.find("앱 업데이트 중입니다.") != std::string::npos);
  server.write(R"({"operation":"hello"})" "\n");
  EXPECT_TRUE(readLine(server).starts_with("{\"ok\":true"));

  EXPECT_EQ(run({"--update-lock", "end", pid}, {}).exit, 0);
  server.closeWriteChannel();
  EXPECT_TRUE(server.waitForFinished(kStampProcessMs));
  owner.kill();
  owner.waitForFinished();
}

TEST_F(ObservationStampTest, AHelperSessionKeepsOneResidentServerWithOneSession) {
  const auto application = testing::applicationForTest();
  HelperSession session(helper_.string(), {}, {std::string(HelperSession::serveReadsOption)});
  RPCRequest request;
  request.operation = "observationStamp";
  const auto first = testing::await(session.request(request));
  const auto second = testing::await(session.request(request));
  ASSERT_TRUE(first && *first && (*first)->observationStamp) << (first && !*first ? (*first).error().message : "");
  ASSERT_TRUE(second && *second && (*second)->observationStamp);
  EXPECT_EQ(*(*first)->observationStamp, *(*second)->observationStamp);
  session.close();
}

TEST_F(ObservationStampTest, EachProcessHasItsOwnSessionAndAFreshDirectoryTheEmptyShortcutRevision) {
  const auto first = stamp();
  const auto second = stamp();
  ASSERT_TRUE(first.contains("session")) << first.dump();
  EXPECT_NE(first["session"], second["session"]);
  for (const auto* field : {"shortcuts", "shortcutsV2", "shortcutsV3"}) EXPECT_EQ(first[field], kEmptyShortcutsRevision);
  EXPECT_EQ(first["desk"], "empty");
  auto withoutSession = first;
  withoutSession.erase("session");
  auto secondWithoutSession = second;
  secondWithoutSession.erase("session");
  EXPECT_EQ(withoutSession, secondWithoutSession);
}

TEST_F(ObservationStampTest, SettingsAndGeometryFollowTheirOwnState) {
  const auto base = stamp();
  ASSERT_TRUE(base.contains("geometry")) << base.dump();

  // A display's mode changes both tokens.
  sim({"display", "mode", "2", "2"});
  const auto moded = stamp();
  EXPECT_NE(moded["settings"], base["settings"]);
  EXPECT_NE(moded["geometry"], base["geometry"]);

  // A missing activity file counts as "missing": creating it, and every new
  // uptime in it, changes only the geometry.
  LogQueryWindow::note(dataDirectory().string(), 100);
  const auto noted = stamp();
  EXPECT_EQ(noted["settings"], moded["settings"]);
  EXPECT_NE(noted["geometry"], moded["geometry"]);
  LogQueryWindow::note(dataDirectory().string(), 200);
  const auto renoted = stamp();
  EXPECT_EQ(renoted["settings"], noted["settings"]);
  EXPECT_NE(renoted["geometry"], noted["geometry"]);

  // Regions later than the stamp waits for: no geometry, the rest as before.
  sim({"desk", "regions", "delay", "400"});
  auto late = stamp();
  EXPECT_FALSE(late.contains("geometry")) << late.dump();
  auto expected = renoted;
  expected.erase("geometry");
  late.erase("session");
  expected.erase("session");
  EXPECT_EQ(late, expected);
}

TEST_F(ObservationStampTest, WithoutAnArrangementTheSavedOwnDeviceIsNeeded) {
  EXPECT_TRUE(stamp().contains("settings"));
  fs::remove(dataDirectory() / "own-device.txt");
  EXPECT_EQ(stamp()["error"], "유니버설 컨트롤 배치가 없습니다. 시스템 설정에서 먼저 Mac들을 연결해 주세요.");
}

}  // namespace
}  // namespace tw
