#include "remote/permits/remote_capture_buffer.hpp"

#include <gtest/gtest.h>

#include <QString>

#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/protocol/remote_bytes.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Reply = Expected<RemoteCaptureBuffer::Reply, RemoteError>;

constexpr int64_t kBufferNow = 1'800'000'000;
const RemoteConsoleScope kUnlocked{501, "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D", RemoteConsoleScope::State::unlocked,
                                   "AAAAAQ.100007", 100007, false};

RemoteCapture imageOf(size_t bytes) {
  RemoteCapture capture{std::vector<uint8_t>(bytes), 1920, 1080};
  for (size_t i = 0; i < bytes; ++i) capture.jpeg[i] = static_cast<uint8_t>(i % 251);
  return capture;
}

class RemoteCaptureBufferTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.setWall(std::chrono::seconds(kBufferNow));
    clock_.advance(1000s);
    buffer_ = std::make_unique<RemoteCaptureBuffer>([this] { return permitted_; }, clock_);
  }

  RemoteExecutionContext context(const std::string& peer, int64_t lifetime = 300) {
    RemoteExecutionContext context;
    context.peer = peer;
    context.scope = kUnlocked;
    context.expiresAt = platform::unixSeconds(clock_) + lifetime;
    context.stillAuthorized = [authorized = authorized_]() -> QCoro::Task<bool> { co_return *authorized; };
    context.clock = &clock_;
    return context;
  }

  template <class T>
  T run(QCoro::Task<T> task) {
    auto result = start(std::move(task));
    drain();
    EXPECT_TRUE(result->has_value());
    return std::move(**result);
  }
  Reply insert(const RemoteCapture& capture, const RemoteExecutionContext& context) {
    return run(buffer_->insert(capture, context, {}));
  }
  Reply insert(const std::string& peer, size_t bytes = 1000) { return insert(imageOf(bytes), context(peer)); }
  Reply chunk(const std::string& id, int64_t index, const RemoteExecutionContext& context) {
    return run(buffer_->chunk(id, index, context, {}));
  }
  Reply chunk(const std::string& id, int64_t index = 0, const std::string& peer = "peer-A") {
    return chunk(id, index, context(peer));
  }
  static std::string idOf(const Reply& reply) { return reply ? reply->at("captureId").get<std::string>() : ""; }

  bool permitted_ = true;
  std::shared_ptr<bool> authorized_ = std::make_shared<bool>(true);
  std::unique_ptr<RemoteCaptureBuffer> buffer_;
};

TEST_F(RemoteCaptureBufferTest, ServesAnImageInChunksOf32KiB) {
  const Reply reply = insert(imageOf(100'000), context("peer-A"));
  ASSERT_TRUE(reply) << reply.error();
  const std::string id = idOf(reply);
  EXPECT_TRUE(RemoteBytes::uuid(id)) << id;
  EXPECT_EQ(RemoteJSON::Value(*reply).dump(),
            R"({"bytes":100000,"captureId":")" + id + R"(","chunks":4,"height":1080,"mime":"image/jpeg","width":1920})");

  const RemoteCapture image = imageOf(100'000);
  const std::tuple<int64_t, size_t, size_t> served[] = {{0, 0, 32'768}, {3, 98'304, 1'696}};
  for (const auto& [index, start, length] : served) {
    const Reply part = chunk(id, index);
    ASSERT_TRUE(part) << index << ": " << part.error();
    EXPECT_EQ(part->at("captureId"), id);
    EXPECT_EQ(part->at("index"), index);
    const std::string data = part->at("data").get<std::string>();
    EXPECT_EQ(data.size(), length == 32'768 ? 43'691u : 2'262u) << index;
    EXPECT_EQ(*RemoteBytes::decode(data),
              std::vector<uint8_t>(image.jpeg.begin() + start, image.jpeg.begin() + start + length));
  }
  EXPECT_EQ(chunk(id, 4).error(), RemoteFailure::protocolError);
  EXPECT_EQ(chunk(id, -1).error(), RemoteFailure::expired);

  const Reply whole = insert("peer-A", 32'768);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->at("chunks"), 1);
  EXPECT_EQ(chunk(idOf(whole), 0)->at("data").get<std::string>().size(), 43'691u);
  EXPECT_EQ(insert("peer-A", RemoteCapture::largestImage + 1).error(), RemoteFailure::limited);
  EXPECT_TRUE(insert("peer-A", RemoteCapture::largestImage));
}

TEST_F(RemoteCaptureBufferTest, OnePeerHoldsLeasesAtATime) {
  const std::string first = idOf(insert("peer-A"));
  const std::string second = idOf(insert("peer-A"));
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(chunk(first).error(), RemoteFailure::expired);
  EXPECT_TRUE(chunk(second));
  EXPECT_EQ(buffer_->leaseCount(), 1u);

  EXPECT_EQ(insert("peer-B").error(), RemoteFailure::busy);
  // Another peer's lease is neither served nor released to it.
  EXPECT_EQ(chunk(second, 0, "peer-B").error(), RemoteFailure::expired);
  EXPECT_EQ(buffer_->release(second, "peer-B").error(), RemoteFailure::forbidden);
  EXPECT_TRUE(chunk(second));

  const std::string upper = QString::fromStdString(second).toUpper().toStdString();
  EXPECT_EQ(chunk(upper).error(), RemoteFailure::expired);
  EXPECT_EQ(buffer_->release(upper, "peer-A").error(), RemoteFailure::protocolError);
  EXPECT_TRUE(buffer_->release("00000000-0000-4000-8000-000000000000", "peer-A"));
  EXPECT_TRUE(buffer_->release(second, "peer-A"));
  EXPECT_EQ(chunk(second).error(), RemoteFailure::expired);
  EXPECT_TRUE(insert("peer-B"));

  // Fifteen seconds end B's lease, whoever asks next.
  advance(14s);
  EXPECT_EQ(insert("peer-A").error(), RemoteFailure::busy);
  advance(1s);
  EXPECT_EQ(buffer_->leaseCount(), 0u);
  EXPECT_TRUE(insert("peer-A"));
}

TEST_F(RemoteCaptureBufferTest, ALeaseEndsWithTheRequestsEarlierDeadlineAndTheExpiryTaskWithTheLastLease) {
  ASSERT_TRUE(insert(imageOf(1000), context("peer-A", 5)));
  EXPECT_TRUE(buffer_->expiryRunning());
  advance(4s);
  EXPECT_EQ(buffer_->leaseCount(), 1u);
  advance(1s);
  EXPECT_EQ(buffer_->leaseCount(), 0u);
  EXPECT_FALSE(buffer_->expiryRunning());

  // A monotonic deadline counts the same way.
  RemoteExecutionContext monotonic = context("peer-A");
  monotonic.monotonicDeadline = platform::uptimeSeconds(clock_) + 2;
  const std::string id = idOf(insert(imageOf(1000), monotonic));
  advance(2s);
  EXPECT_EQ(chunk(id).error(), RemoteFailure::expired);

  // close() without a peer while the task sleeps.
  ASSERT_TRUE(insert("peer-A"));
  ASSERT_TRUE(buffer_->expiryRunning());
  buffer_->close();
  EXPECT_EQ(buffer_->leaseCount(), 0u);
  EXPECT_FALSE(buffer_->expiryRunning());
  advance(1s);
  EXPECT_FALSE(buffer_->expiryRunning());
}

TEST_F(RemoteCaptureBufferTest, AChunkNeedsTheLeasesConsoleAuthorityAndPermission) {
  struct Case {
    const char* label;
    std::function<void(RemoteExecutionContext&)> change;
    RemoteFailure failure;
  };
  const Case cases[] = {
      {"the screen locked since the capture",
       [](RemoteExecutionContext& c) { c.scope.state = RemoteConsoleScope::State::locked; }, RemoteFailure::expired},
      {"another session", [](RemoteExecutionContext& c) { c.scope.sessionID.back() = '3'; }, RemoteFailure::expired},
      {"the stored request no longer authorised", [this](RemoteExecutionContext&) { *authorized_ = false; },
       RemoteFailure::expired},
      {"screen recording withdrawn", [this](RemoteExecutionContext&) { permitted_ = false; },
       RemoteFailure::permissionRequired},
      {"the asking request out of authority",
       [](RemoteExecutionContext& c) { c.stillAuthorized = []() -> QCoro::Task<bool> { co_return false; }; },
       RemoteFailure::expired},
  };
  for (const Case& c : cases) {
    const std::string id = idOf(insert("peer-A"));
    RemoteExecutionContext asking = context("peer-A");
    c.change(asking);
    EXPECT_EQ(chunk(id, 0, asking).error(), c.failure) << c.label;
    *authorized_ = true;
    permitted_ = true;
  }
  permitted_ = false;
  EXPECT_EQ(insert("peer-A").error(), RemoteFailure::permissionRequired);
}

TEST_F(RemoteCaptureBufferTest, AReplyIsWithheldWhenItsLeaseEndsBeforeItIsSent) {
  RemoteExecutionContext capturing = context("peer-A");
  const std::string id = idOf(insert(imageOf(1000), capturing));
  EXPECT_TRUE(run(capturing.requireOutbound({})));
  RemoteExecutionContext fetching = context("peer-A");
  ASSERT_TRUE(chunk(id, 0, fetching));
  EXPECT_TRUE(run(fetching.requireOutbound({})));

  ASSERT_TRUE(buffer_->release(id, "peer-A"));
  EXPECT_EQ(run(capturing.requireOutbound({})).error(), RemoteFailure::expired);
  EXPECT_EQ(run(fetching.requireOutbound({})).error(), RemoteFailure::expired);

  // The caller's check runs again before the reply, and a buffer that is gone fails its checks.
  auto valid = std::make_shared<bool>(true);
  RemoteExecutionContext checked = context("peer-A");
  const RemoteCaptureBuffer::Validate validate = [valid]() -> QCoro::Task<Expected<void, RemoteError>> {
    if (!*valid) co_return Unexpected{RemoteError(RemoteFailure::conflict)};
    co_return Expected<void, RemoteError>();
  };
  ASSERT_TRUE(run(buffer_->insert(imageOf(1000), checked, {}, validate)));
  *valid = false;
  EXPECT_EQ(run(checked.requireOutbound({})).error(), RemoteFailure::conflict);
  EXPECT_EQ(run(buffer_->insert(imageOf(1000), context("peer-A"), {}, validate)).error(), RemoteFailure::conflict);
  *valid = true;
  buffer_.reset();
  EXPECT_EQ(run(checked.requireOutbound({})).error(), RemoteFailure::expired);
}

}  // namespace
}  // namespace tw
