#include "dispatcher/capture_actions.hpp"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <string>
#include <vector>

#include "dispatcher/testing_device_controls.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "remote/agent/remote_work_display_local_profile.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw::testing {
namespace {

using Execution = NativeControlDispatcher::Execution;
using Outcome = Expected<NativeControlDispatcher::Result, RemoteError>;

constexpr const char* kDisplay = "D1D2D3D4-0000-4000-8000-0000000000D1";
constexpr const char* kWorkDisplay = "C3333333-3333-4333-8333-333333333333";

// The check of a work display capture: passes while the session runs.
QCoro::Task<Expected<void, RemoteError>> sessionCheck(std::shared_ptr<bool> running) {
  if (*running) co_return Expected<void, RemoteError>();
  co_return Unexpected{RemoteError(RemoteFailure::expired)};
}

// The capture continuation of the work display, handed what the agent mode
// controller gives while its session runs: an image and its session check.
QCoro::Task<Outcome> workCapture(Execution& execution, std::shared_ptr<bool> running) {
  RemoteAgentModeController::WorkCapture work{RemoteCapture{std::vector<uint8_t>(100, 0x5A), 1920, 1080},
                                              [running] { return sessionCheck(running); }};
  auto continuing = captureAction(execution, kWorkDisplay, std::move(work));
  co_return co_await std::move(continuing);
}

class CaptureActionTest : public DeviceControlTest {
 protected:
  void SetUp() override {
    DeviceControlTest::SetUp();
    // What the screenshot of an ordinary display gives: `length_` bytes, the
    // last one told apart from the rest.
    screenshot_ = [this](std::string uuid, RemoteExecutionContext,
                         platform::TaskContext) -> QCoro::Task<Expected<RemoteCapture, RemoteError>> {
      asked_.push_back(uuid);
      std::vector<uint8_t> jpeg(length_, 0xAB);
      if (!jpeg.empty()) jpeg.back() = 0x01;
      co_return RemoteCapture{std::move(jpeg), 640, 400};
    };
    // Screen recording for the buffer of this process, which reads this Mac.
    ASSERT_EQ(sim({"permissions", "set", "com.vesk.Quorvane", "capture", "on"}), 0);
  }

  // This Mac's screenshot is taken on worker threads: the loop turns until
  // the execution ended.
  Result capture(Dispatcher& dispatcher, const std::string& uuid, const std::string& peer = "peer-A") {
    auto result = start(dispatcher.execute(command("capture", {{"displayUUID", uuid}}), context(peer)));
    EXPECT_TRUE(spinUntil([&] { return result->has_value(); })) << "the execution did not end";
    drain();
    return result->has_value() ? std::move(**result) : Result(Unexpected{RemoteError(RemoteFailure::indeterminate)});
  }
  Result chunk(Dispatcher& dispatcher, const RemoteJSON::Value& id, RemoteJSON::Value index,
               const std::string& peer = "peer-A") {
    return run(dispatcher.execute(command("captureChunk", {{"captureId", id}, {"index", std::move(index)}}),
                                  context(peer)));
  }
  Result release(Dispatcher& dispatcher, const std::string& id, const std::string& peer = "peer-A") {
    return run(dispatcher.execute(command("releaseCapture", {{"captureId", id}}), context(peer)));
  }

  static bool lowerVersion4(const std::string& text) {
    static const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return form.match(QString::fromStdString(text)).hasMatch();
  }

  size_t length_ = 1000;
  std::vector<std::string> asked_;
};

TEST_F(CaptureActionTest, ACaptureAnswersItsPiecesOf32768Bytes) {
  const struct {
    size_t bytes;
    int64_t chunks;
    size_t lastPiece;  // bytes in the last piece
  } rows[] = {{32'768, 1, 32'768}, {32'769, 2, 1}, {1, 1, 1}};
  auto dispatcher = devices();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bytes);
    length_ = row.bytes;
    const Result taken = capture(*dispatcher, kDisplay);
    ASSERT_TRUE(taken) << taken.error();
    const std::string id = taken->at("captureId");
    EXPECT_TRUE(lowerVersion4(id)) << id;
    const Dispatcher::Result expected{{"captureId", id}, {"width", 640},          {"height", 400},
                                      {"mime", "image/jpeg"}, {"bytes", row.bytes}, {"chunks", row.chunks}};
    EXPECT_EQ(*taken, expected);

    const Result last = chunk(*dispatcher, id, row.chunks - 1);
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(last->at("captureId"), id);
    EXPECT_EQ(last->at("index"), row.chunks - 1);
    const std::string data = last->at("data");
    const auto piece = RemoteBytes::decode(data);
    ASSERT_TRUE(piece) << data.substr(0, 16);
    EXPECT_EQ(piece->size(), row.lastPiece);
    EXPECT_EQ(piece->back(), 0x01);
    if (row.lastPiece == 1) EXPECT_EQ(data.size(), 2u) << "one byte is two base64url characters";

    const Result past = chunk(*dispatcher, id, row.chunks);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), RemoteFailure::protocolError);
    const Result negative = chunk(*dispatcher, id, -1);
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error(), RemoteFailure::expired);
  }
  EXPECT_EQ(asked_, std::vector<std::string>(3, kDisplay)) << "the display's text reaches the screenshot as given";
}

TEST_F(CaptureActionTest, OneCapturePerPeerAndNoneWhileAnotherPeerHoldsOne) {
  auto dispatcher = devices();
  const Result first = capture(*dispatcher, kDisplay);
  ASSERT_TRUE(first) << first.error();
  const std::string firstID = first->at("captureId");

  const Result other = capture(*dispatcher, kDisplay, "peer-B");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), RemoteFailure::busy);
  ASSERT_TRUE(chunk(*dispatcher, firstID, 0)) << "the first stays";

  const Result second = capture(*dispatcher, kDisplay);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->at("captureId"), firstID);
  const Result replaced = chunk(*dispatcher, firstID, 0);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), RemoteFailure::expired);
  EXPECT_TRUE(chunk(*dispatcher, second->at("captureId"), 0));
}

TEST_F(CaptureActionTest, AReleaseDropsOnlyTheCallersOwnCapture) {
  auto dispatcher = devices();
  const Result taken = capture(*dispatcher, kDisplay);
  ASSERT_TRUE(taken) << taken.error();
  const std::string id = taken->at("captureId");
  const std::string upper = QString::fromStdString(id).toUpper().toStdString();

  const Result shouted = release(*dispatcher, upper);
  ASSERT_FALSE(shouted);
  EXPECT_EQ(shouted.error(), RemoteFailure::protocolError);

  const Result foreign = release(*dispatcher, id, "peer-B");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), RemoteFailure::forbidden);
  ASSERT_TRUE(chunk(*dispatcher, id, 0)) << "another peer's release leaves it";

  const Result unknown = release(*dispatcher, "0b7d3c52-9f1e-4c8a-b6d2-5e4f3a2b1c0d");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_TRUE(unknown->empty());

  const Result own = release(*dispatcher, id);
  ASSERT_TRUE(own) << own.error();
  EXPECT_TRUE(own->empty());
  const Result gone = chunk(*dispatcher, id, 0);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), RemoteFailure::expired);
  EXPECT_EQ(asked_.size(), 1u) << "a release touches no display";
}

TEST_F(CaptureActionTest, TheScreenshotsFailurePassesOnAndNothingIsHeld) {
  screenshot_ = [](std::string, RemoteExecutionContext,
                   platform::TaskContext) -> QCoro::Task<Expected<RemoteCapture, RemoteError>> {
    co_return Unexpected{RemoteError(RemoteFailure::limited)};
  };
  auto dispatcher = devices();
  const Result taken = capture(*dispatcher, kDisplay);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), RemoteFailure::limited);
  EXPECT_EQ(ControlExecutionArbiter::captures().leaseCount(), 0u);
}

// This Mac's own screenshot finds a display only by its exact UUID text, so
// the lower-case text of an ordinary display finds none.
TEST_F(CaptureActionTest, ThisMacsScreenshotComparesTheUUIDTextExactly) {
  ASSERT_EQ(sim({"display", "add", "--external", "--uuid", kDisplay, "--mode", "1280x800@60"}), 0);
  screenshot_ = {};
  auto dispatcher = devices();
  const Result exact = capture(*dispatcher, kDisplay);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->at("width"), 1280);
  ASSERT_TRUE(release(*dispatcher, exact->at("captureId")));

  const Result lower = capture(*dispatcher, QString(kDisplay).toLower().toStdString());
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error(), RemoteFailure::conflict);
}

// The agent mode controller answers first: the enrolled work display
// without a running session is no display to take a screenshot of.
TEST_F(CaptureActionTest, TheWorkDisplayWithoutASessionIsExpiredBeforeAnyScreenshot) {
  const RemoteWorkDisplayLocalProfile work{"3F2504E0-4F89-41D3-9A0C-0305E82C3301", 1920, 1080, kWorkDisplay};
  ASSERT_TRUE(platform::writeFileAtomically((directory_ / RemoteWorkDisplayLocalProfile::fileName).string(),
                                            work.toJson().dump(), 0600));
  auto dispatcher = devices();
  const Result taken = capture(*dispatcher, kWorkDisplay);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), RemoteFailure::expired);
  EXPECT_TRUE(asked_.empty());
  ASSERT_TRUE(capture(*dispatcher, kDisplay)) << "an ordinary display is still taken";
}

TEST_F(CaptureActionTest, AWorkDisplayCaptureLivesOnlyAsLongAsItsSession) {
  const auto running = std::make_shared<bool>(true);
  auto dispatcher = devices([running](Execution& execution) -> QCoro::Task<Result> {
    if (execution.command().action == "capture") return workCapture(execution, running);
    return Dispatcher::standardAction(execution);
  });
  const Result taken = capture(*dispatcher, kWorkDisplay);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->at("bytes"), 100);
  EXPECT_EQ(taken->at("width"), 1920);
  EXPECT_TRUE(asked_.empty()) << "no screenshot of its own";
  const std::string id = taken->at("captureId");
  ASSERT_TRUE(chunk(*dispatcher, id, 0));

  *running = false;
  const Result ended = chunk(*dispatcher, id, 0);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), RemoteFailure::expired);
}

}  // namespace
}  // namespace tw::testing
