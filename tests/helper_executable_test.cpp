// The installed helper as its callers start it: a child process with
// arguments, standard input and a reply line, in a home of its own.

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <string>

#include "platform/mac/services/darwin_notify.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/run_folder.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

struct HelperRun {
  int exit = -1;  // -1: still running after the limit, or crashed
  std::string out;
  std::string err;
};

std::string errorLine(const std::string& error) { return R"({"ok":false,"error":")" + error + "\"}\n"; }

const std::string kUnsupported = errorLine("지원하지 않는 요청입니다.");
const std::string kUpdateLockFailure =
    "앱 업데이트 준비를 완료하지 못했습니다. 진행 중인 작업을 마친 뒤 다시 시도해 주세요.\n";

// `text` followed by spaces up to exactly `size` bytes.
QByteArray paddedInput(const std::string& text, size_t size) {
  QByteArray bytes = QByteArray::fromStdString(text);
  bytes.append(QByteArray(static_cast<qsizetype>(size - text.size()), ' '));
  return bytes;
}

class HelperExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(helper_)) << helper_ << " is not installed; build with scripts/build";
    qputenv("HOME", home_.path().toUtf8());
  }

  void TearDown() override {
    if (owner_.state() != QProcess::NotRunning) {
      owner_.kill();
      owner_.waitForFinished();
    }
    if (const auto run = platform::runFolder()) fs::remove_all(*run);
    qputenv("HOME", savedHome_);
  }

  // Runs `program` (the installed helper by default) to its end. With
  // `closeInput` false its standard input stays open, so a helper that reads
  // it never finishes.
  HelperRun run(const QStringList& args, const QByteArray& input = {}, bool closeInput = true,
                const std::string& program = {}) const {
    QProcess process;
    process.start(QString::fromStdString(program.empty() ? helper_.string() : program), args);
    if (!process.waitForStarted(10'000)) return {};
    process.write(input);
    if (closeInput) process.closeWriteChannel();
    if (!process.waitForFinished(20'000)) {
      process.kill();
      process.waitForFinished();
      return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
  }

  // A live process of this user to own the update gate.
  QString startOwner() {
    owner_.start("sleep", {"60"});
    EXPECT_TRUE(owner_.waitForStarted(10'000));
    return QString::number(owner_.processId());
  }

  fs::path gate() const { return fs::path(home_.path().toStdString()) / "Library/Caches/com.vesk.Quorvane/app-update"; }

  const fs::path helper_ = fs::path(platform::buildDirectory()) / "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
  QTemporaryDir home_;
  QByteArray savedHome_ = qgetenv("HOME");
  QProcess owner_;
};

TEST_F(HelperExecutableTest, AOneShotRequestGetsOneReplyLine) {
  const auto reply = run({}, R"({"operation":"x"})");
  EXPECT_EQ(reply.exit, 0);
  EXPECT_EQ(reply.out, kUnsupported);
  EXPECT_EQ(reply.err, "");
}

TEST_F(HelperExecutableTest, AFailedUpdateLockVerbWritesTheFixedLineAndExits1) {
  for (const QStringList& args : {QStringList{"--update-lock", "pause", "123"}, {"--update-lock", "begin", "abc"}}) {
    const auto reply = run(args);
    EXPECT_EQ(reply.exit, 1) << args.join(' ').toStdString();
    EXPECT_EQ(reply.out, "");
    EXPECT_EQ(reply.err, kUpdateLockFailure);
  }
  // Only the exact four-argument form is the verb; this is one request.
  const auto oneShot = run({"--update-lock", "drain", "123", "x"}, R"({"operation":"x"})");
  EXPECT_EQ(oneShot.exit, 0);
  EXPECT_EQ(oneShot.out, kUnsupported);
}

TEST_F(HelperExecutableTest, TheUpdateLockDrainsAndReadmitsHelpersAndEndsTheGate) {
  const QString owner = startOwner();
  platform::DarwinNotify receiver;
  const auto drain = receiver.registerFileDescriptor("com.vesk.Quorvane.prepareHelperUpdate");
  ASSERT_TRUE(drain);

  EXPECT_EQ(run({"--update-lock", "begin", owner}).exit, 0);
  const auto drained = run({"--update-lock", "drain", owner});
  EXPECT_EQ(drained.exit, 0);
  EXPECT_EQ(drained.out + drained.err, "");
  char posted[8];
  EXPECT_EQ(::recv(drain->fileDescriptor, posted, sizeof posted, MSG_DONTWAIT), 4);
  EXPECT_EQ(::recv(drain->fileDescriptor, posted, sizeof posted, MSG_DONTWAIT), -1);  // once

  // Turned away before reading anything: their input stays open.
  const std::string refusal = errorLine("앱 업데이트 중입니다. 잠시 후 다시 시도해 주세요.");
  for (const QStringList& args : {QStringList{"--serve-reads"},
                                  {"--display-settings-watchdog", "0B6F6C8E-7A43-4F0E-9D57-1C1A0F6A3B21"},
                                  {"--hold-display-blanking"},
                                  {}}) {
    const auto reply = run(args, {}, /*closeInput=*/false);
    EXPECT_EQ(reply.exit, 0) << args.join(' ').toStdString();
    EXPECT_EQ(reply.out, refusal) << args.join(' ').toStdString();
  }

  EXPECT_EQ(run({"--update-lock", "ready", owner}).exit, 0);
  EXPECT_EQ(run({}, R"({"operation":"x"})").out, kUnsupported);
  EXPECT_TRUE(fs::is_directory(gate()));
  EXPECT_EQ(run({"--update-lock", "end", owner}).exit, 0);
  EXPECT_FALSE(fs::exists(gate()));
}

TEST_F(HelperExecutableTest, AOneShotRequestMayFillTheLimitButNotPassIt) {
  const auto tooLarge = run({}, paddedInput(R"({"operation":"x"})", 1'048'577));
  EXPECT_EQ(tooLarge.exit, 0);
  EXPECT_EQ(tooLarge.out, errorLine("요청이 너무 큽니다."));
  EXPECT_EQ(run({}, paddedInput(R"({"operation":"x"})", 1'048'576)).out, kUnsupported);
}

TEST_F(HelperExecutableTest, LayoutWritesOfAnOlderProtocolAreRefused) {
  const std::string update = errorLine("연결된 모든 Mac의 Tarnwick를 업데이트해 주세요.");
  const std::string noOrigins = errorLine("화면 위치가 없습니다.");
  const std::string noRecord = errorLine("복원 기록이 없습니다.");
  const std::string noArrangement =
      errorLine("유니버설 컨트롤 배치가 없습니다. 시스템 설정에서 먼저 Mac들을 연결해 주세요.");
  const struct {
    const char* request;
    const std::string& reply;
  } cases[] = {
      {R"({"operation":"applyLocal","protocolVersion":1})", update},
      {R"({"operation":"applyLocal"})", update},
      {R"({"operation":"submitDeskEdit","protocolVersion":3})", update},
      // Past the gate, to the dispatcher.
      {R"({"operation":"applyLocal","protocolVersion":2})", noOrigins},
      {R"({"operation":"discardTransaction"})", noRecord},
      {R"({"operation":"restore"})", noRecord},
      {R"({"operation":"snapshot"})", noArrangement},
  };
  for (const auto& c : cases) {
    const auto reply = run({}, c.request);
    EXPECT_EQ(reply.exit, 0) << c.request;
    EXPECT_EQ(reply.out, c.reply) << c.request;
  }
}

// A decodable operation: a helper started from a shell refuses it.
const std::string kRemoteOperation =
    R"({"request":{"operation":"applyLocal","protocolVersion":2},"permit":{"id":"00000000-0000-4000-8000-)"
    R"(000000000000","parentPID":2,"deadline":0,"userID":0,"sessionID":"S","authority":"A","requestDigest":"D"}})";

TEST_F(HelperExecutableTest, RemoteOperationsAreBoundedAndRefusedUntilTheirCallerCanBeTrusted) {
  const std::string operation = kRemoteOperation;
  EXPECT_EQ(run({"--remote-operation"}, paddedInput(operation, 98'305)).out, errorLine("limited"));
  EXPECT_EQ(run({"--remote-operation"}, paddedInput(operation, 98'304)).out, errorLine("forbidden"));
  EXPECT_EQ(run({"--remote-operation"}, "{}").out, errorLine("indeterminate"));
  // With a further argument it is not the remote mode.
  EXPECT_EQ(run({"--remote-operation", "extra"}, R"({"operation":"x"})").out, kUnsupported);
}

TEST_F(HelperExecutableTest, ACopyOutsideAnyBundleHasNoGateAndNoRemoteWrites) {
  const QString owner = startOwner();
  const fs::path copy = fs::path(home_.path().toStdString()) / "Tarnwick Helper";
  fs::copy_file(helper_, copy);

  const auto begin = run({"--update-lock", "begin", owner}, {}, true, copy.string());
  EXPECT_EQ(begin.exit, 1);
  EXPECT_EQ(begin.err, kUpdateLockFailure);
  const std::string operation = kRemoteOperation;
  EXPECT_EQ(run({"--remote-operation"}, QByteArray::fromStdString(operation), true, copy.string()).out,
            errorLine("forbidden"));
}

TEST_F(HelperExecutableTest, TheHelperFindsItsBundleWhateverNameItIsStartedBy) {
  const QString owner = startOwner();
  const fs::path link = fs::path(home_.path().toStdString()) / "linked helper";
  fs::create_symlink(helper_, link);
  EXPECT_EQ(run({"--update-lock", "begin", owner}, {}, true, link.string()).exit, 0);
  EXPECT_TRUE(fs::is_directory(gate()));

  // The first argument names a place outside any bundle.
  const std::string pid = owner.toStdString();
  const char* argv[] = {"/elsewhere/Tarnwick Helper", "--update-lock", "end", pid.c_str(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, helper_.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(gate()));
}

}  // namespace
}  // namespace tw
