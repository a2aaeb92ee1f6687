// The application delegate in a controller role over a simulated Mac, whose
// `log` plays the unified log's stream as a real child: Universal Control
// entries and ended streams are caused with `tarnwick-sim ulog`, and the
// test drives the poll and the clock itself.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <string>

#include "app/shell/quorvane_delegate.hpp"
#include "app/shell/testing_delegate.hpp"
#include "controller/model/quorvane_model.hpp"
#include "tests/sim_process.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStreamLinksEntry =
    "Connected links changed: [] to "
    "[0E0E6C1A:37D8832A-2D66-02CA-B9F7-8F30A301B230/right@0.5=left@0.25/5B21F0C3:9C4D2B11-3E5F-4A60-8B71-2C3D4E5F6A7B]";

class DelegateLogStreamTest : public testing::DelegateTest {
 protected:
  // The stream records its run in the Mac's folder as it ends: let it end
  // before the folder goes.
  void TearDown() override {
    if (delegate_) {
      const auto pid = delegate_->nativeChanges().processID();
      delegate_->nativeChanges().close();
      if (pid) {
        EXPECT_TRUE(testing::spinUntil([&] { return ::kill(*pid, 0) != 0 && errno == ESRCH; }));
      }
    }
    DelegateTest::TearDown();
  }

  // A legacy controller over a model with two peers, launched; the desk
  // queue and the clean-up have nothing to do. The poll timer is stopped:
  // the test starts each run at the time it chooses.
  QuorvaneDelegate& launchedController() {
    ModelEnvironment given = delegateModelEnvironment();
    given.services.processDeskRequests = [](QuorvaneModel&, ControlContext) -> QCoro::Task<> { co_return; };
    given.services.cleanupTransactions = [](QuorvaneModel&, ControlContext) -> QCoro::Task<> { co_return; };
    QuorvaneModel& model = make(false, std::nullopt, std::move(given));
    model.peers = {Peer("p1", "Left", "m2"), Peer("p2", "Right", "m3")};

    QuorvaneDelegateEnvironment environment = delegateEnvironment();
    environment.role = DelegateRole::legacyController;
    environment.observeScreenParameters = nullptr;
    QuorvaneDelegate& delegate = makeDelegate(std::move(environment));
    delegate.setModel(&model);
    delegate.applicationDidFinishLaunching();
    delegate.timer->stop();
    return delegate;
  }

  void ulog(const QStringList& words) {
    const auto run = testing::runBuilt("tarnwick-sim", QStringList{"ulog"} + words, home_);
    ASSERT_EQ(run.exit, 0) << run.err;
  }

  static QCoro::Task<bool> streamPollRun(QuorvaneDelegate& delegate) {
    co_await delegate.pollChanges();
    co_return true;
  }
  // One poll run, and the stamp reads it started.
  void pollOnce(QuorvaneDelegate& delegate) {
    auto ended = start(streamPollRun(delegate));
    ASSERT_TRUE(testing::spinUntil([&] { return delegate.observationReads.empty(); }));
    drain();
    ASSERT_TRUE(ended->has_value());
  }

  std::multiset<std::string> syncHintAddresses() const {
    std::multiset<std::string> addresses;
    for (const auto& [address, request] : routedOperation("syncHint")) addresses.insert(address);
    return addresses;
  }
};

TEST_F(DelegateLogStreamTest, AUniversalControlEntryHintsEveryPeerAndAnEndedStreamRestartsAtTheFifthRun) {
  QuorvaneDelegate& delegate = launchedController();
  NativeChangeMonitor& stream = delegate.nativeChanges();
  ASSERT_TRUE(stream.processID()) << "the launch starts the stream";
  ASSERT_TRUE(testing::spinUntil([&] { return stream.healthy(); }));
  const pid_t first = *stream.processID();

  // The same words from another subsystem do not pass the stream's filter;
  // the stream prints in order, so once the watched entry has arrived the
  // other one has been passed over.
  ulog({"write", "--subsystem", "com.example.other", "--category", "Links", "--process", "Other", kStreamLinksEntry});
  ulog({"write", "--subsystem", "com.apple.universalcontrol", "--category", "Links", "--process", "UniversalControl",
        kStreamLinksEntry});
  ASSERT_TRUE(testing::spinUntil([&] { return counted("ucInvalidationHints") >= 1; }));
  for (auto passed = 0ms; passed < 100ms; passed += 10ms) advance(10ms);
  EXPECT_EQ(counted("ucInvalidationHints"), 1);
  EXPECT_EQ(counted("sync.ucHint"), 1);
  EXPECT_EQ(counted("geometry.ucHint"), 1);
  EXPECT_EQ(syncHintAddresses(), (std::multiset<std::string>{"m2", "m3"}));

  ulog({"end-streams"});
  ASSERT_TRUE(testing::spinUntil([&] { return !stream.processID(); }));
  EXPECT_FALSE(stream.healthy());
  EXPECT_EQ(counted("ucInvalidationHints"), 2) << "an ended stream may have missed a change";

  for (int second = 1; second <= 4; ++second) {
    advance(1s);
    pollOnce(delegate);
    EXPECT_FALSE(stream.processID()) << "a run " << second << " s after the end starts no stream";
  }
  advance(1s);
  pollOnce(delegate);
  ASSERT_TRUE(stream.processID()) << "the run 5 s after the end starts a new stream";
  EXPECT_NE(*stream.processID(), first);
  ASSERT_TRUE(testing::spinUntil([&] { return stream.healthy(); }));

  ulog({"write", "--subsystem", "com.apple.universalcontrol", "--category", "Links", "--process", "UniversalControl",
        kStreamLinksEntry});
  ASSERT_TRUE(testing::spinUntil([&] { return counted("ucInvalidationHints") >= 3; }));
}

}  // namespace
}  // namespace tw
