// A running copy answers a status request from another process: the asker
// posts on the bus and polls the temporary folder; the answering process
// observes the bus and writes its reply there.

#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <iostream>

#include "diagnostics/runtime_diagnostics.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/private_directory.hpp"

namespace tw {
namespace {

constexpr char kRunFolderVariable[] = "TW_TEST_RUNTIME_STATUS_FOLDER";
constexpr char kName[] = "com.example.tarnwick-test.runtimeStatus";

// The answering process: started by the test below, never on its own (the
// disabled prefix keeps it out of ordinary runs).
TEST(RuntimeStatusResponder, DISABLED_AnswersOneRequest) {
  const char* runFolder = std::getenv(kRunFolderVariable);
  ASSERT_NE(runFolder, nullptr);
  int argc = 1;
  char name[] = "responder";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  platform::DistributedCenter center(std::string(runFolder) + "/bus");
  const std::string temporaryFolder = std::string(runFolder) + "/tmp";
  const auto status = [] { return std::map<std::string, json::Json>{{"pid", static_cast<int64_t>(::getpid())}}; };
  ASSERT_TRUE(center.observe(kName, [&](const platform::DistributedNotification& n) {
    const double now = std::chrono::duration<double>(platform::Clock::system().wallNow()).count();
    app.exit(RuntimeDiagnostics::answer(n, status, temporaryFolder, now) ? 0 : 1);
  }));
  std::cout << "ready" << std::endl;
  QTimer::singleShot(20'000, &app, [&] { app.exit(2); });  // a guard against a hang, not a wait
  EXPECT_EQ(app.exec(), 0);
}

TEST(RuntimeStatusExchangeTest, AnotherProcessAnswersAndTheReplyFileIsGone) {
  QTemporaryDir runFolder;
  const std::string run = runFolder.path().toStdString();
  ASSERT_TRUE(platform::makePrivateDirectory(run + "/tmp"));

  QProcess responder;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kRunFolderVariable, runFolder.path());
  responder.setProcessEnvironment(environment);
  responder.start(QFile::symLinkTarget("/proc/self/exe"),
                  {"--gtest_filter=RuntimeStatusResponder.DISABLED_AnswersOneRequest", "--gtest_also_run_disabled_tests"});
  QByteArray output;
  while (!output.contains("ready\n") && responder.waitForReadyRead(20'000)) output += responder.readAllStandardOutput();
  ASSERT_TRUE(output.contains("ready\n")) << output.toStdString();

  const platform::DistributedCenter center(run + "/bus");
  const RuntimeDiagnostics::RequestContext context{center, run + "/tmp", kName};
  const auto reply = RuntimeDiagnostics::request(/*flight=*/true, std::nullopt, context);
  ASSERT_TRUE(reply) << reply.error().message;
  // The recorder is not built in, so a flight request gets the status.
  EXPECT_EQ(*reply, R"({"pid":)" + std::to_string(responder.processId()) + R"(,"schema":1})");
  EXPECT_TRUE(QDir(runFolder.path() + "/tmp").isEmpty());

  ASSERT_TRUE(responder.waitForFinished(20'000));
  EXPECT_EQ(responder.exitCode(), 0) << responder.readAllStandardOutput().toStdString();
}

}  // namespace
}  // namespace tw
