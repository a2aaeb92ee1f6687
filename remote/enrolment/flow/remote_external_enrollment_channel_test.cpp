#include "remote/enrolment/flow/remote_external_enrollment_channel.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_public_io.hpp"
#include "remote/enrolment/flow/testing_remote_external_enrollment.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Channel = RemoteExternalEnrollmentChannel;
using platform::UniqueFd;
namespace io = RemoteExternalEnrollmentPublicIO;
namespace fs = std::filesystem;

const io::Validate kValid = [] { return Expected<void, RemoteError>(); };

void put(const UniqueFd& fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A signed challenge of this Mac to the test controller, as its line.
std::string challengeLine() {
  return testing::enrollmentPending()->challenge().line().value();
}

// The two pipes of a child's channel, seen from both sides.
struct ChannelPipes {
  platform::Pipe input = platform::makePipe().value();
  platform::Pipe output = platform::makePipe().value();

  Channel::Options options(const platform::Clock& clock, bool startReader = true) const {
    return {.input = input.read.get(),
            .output = output.write.get(),
            .clock = &clock,
            .startReader = startReader,
            .verifyParent = [] { return Expected<int32_t, RemoteSetupProcess::Error>(::getppid()); }};
  }
};

class RemoteExternalEnrollmentChannelTest : public testing::EventLoopTest {
 protected:
  // The result of `task`, moving the clock in 10 ms steps while the reader
  // takes its input in real time (a limit that only guards against a hang).
  template <class T>
  std::optional<T> awaited(QCoro::Task<T> task) {
    auto result = start(std::move(task));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::realTimeLimit(20'000));
    while (!*result && std::chrono::steady_clock::now() < end) {
      advance(10ms);
      std::this_thread::sleep_for(1ms);
    }
    return *result;
  }

  std::unique_ptr<Channel> handshaken(ChannelPipes& pipes, bool startReader = true) {
    put(pipes.input.write, "\x01");
    auto made = Channel::make(pipes.options(clock_, startReader));
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : nullptr;
  }

  ScopedRemoteDeployment deployment_{std::string(testing::kEnrollmentOrigin)};
};

TEST_F(RemoteExternalEnrollmentChannelTest, TheHandshakeIsOneByteOfOneWithinFifteenSeconds) {
  {
    ChannelPipes pipes;
    put(pipes.input.write, "\x02");
    EXPECT_EQ(Channel::make(pipes.options(clock_)).error(), RemoteFailure::protocolError);
  }
  {
    // The clock runs on until the channel gives up, however late the channel
    // takes its start time.
    ChannelPipes pipes;
    std::atomic<bool> ended = false;
    std::thread late([&] {
      while (!ended) {
        clock_.advance(1s);
        std::this_thread::sleep_for(1ms);
      }
    });
    const auto made = Channel::make(pipes.options(clock_));
    ended = true;
    late.join();
    EXPECT_EQ(made.error(), RemoteFailure::expired);
  }
  {
    ChannelPipes pipes;
    put(pipes.input.write, "\x01");
    auto options = pipes.options(clock_);
    options.verifyParent = [] {
      return Expected<int32_t, RemoteSetupProcess::Error>(Unexpected{RemoteSetupProcess::Error(RemoteFailure::forbidden)});
    };
    EXPECT_EQ(Channel::make(options).error(), RemoteFailure::forbidden);
  }
  {
    // A second holder of the child's input after the handshake.
    ChannelPipes pipes;
    put(pipes.input.write, "\x01");
    const UniqueFd copy(::dup(pipes.input.read.get()));
    EXPECT_EQ(Channel::make(pipes.options(clock_)).error(), RemoteFailure::forbidden);
  }
}

TEST_F(RemoteExternalEnrollmentChannelTest, FramesArriveInTurnAndInputOutOfTurnEndsTheChannel) {
  ChannelPipes pipes;
  auto channel = handshaken(pipes);
  ASSERT_TRUE(channel);
  const std::string begin = testing::frameText(testing::beginObject({"display.read"}));
  put(pipes.input.write, begin + "\n");
  const auto frame = awaited(channel->next(true, platform::CancellationToken()));
  ASSERT_TRUE(frame && *frame) << (frame ? frame->error() : RemoteError(RemoteFailure::busy));
  EXPECT_EQ(**frame, begin);
  EXPECT_EQ(channel->stage(), Channel::Stage::waiting);
  EXPECT_TRUE(channel->requireLive());

  // The parent writes its request while the person still decides. The
  // check that sees it first (ours, or the reader's) reports protocolError
  // and fails the channel; every later one is expired.
  put(pipes.input.write, "{}\n");
  const auto first = channel->requireLive();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error() == RemoteFailure::protocolError || first.error() == RemoteFailure::expired)
      << first.error();
  EXPECT_EQ(channel->stage(), Channel::Stage::failed);
  EXPECT_EQ(channel->requireLive().error(), RemoteFailure::expired);
  EXPECT_EQ(channel->challenge(challengeLine(), kValid).error(), RemoteFailure::expired);
}

TEST_F(RemoteExternalEnrollmentChannelTest, AClosedInputIsOfflineOnceThenExpired) {
  ChannelPipes pipes;
  // Without the reader, whose own check would see the hang-up first.
  auto channel = handshaken(pipes, false);
  ASSERT_TRUE(channel);
  pipes.input.write.reset();
  EXPECT_EQ(channel->requireLive().error(), RemoteFailure::offline);
  EXPECT_EQ(channel->requireLive().error(), RemoteFailure::expired);
}

TEST_F(RemoteExternalEnrollmentChannelTest, TwoFramesInOneReadFailTheReader) {
  ChannelPipes pipes;
  auto channel = handshaken(pipes);
  ASSERT_TRUE(channel);
  const std::string begin = testing::frameText(testing::beginObject({"display.read"}));
  put(pipes.input.write, begin + "\n" + begin + "\n");
  const auto frame = awaited(channel->next(true, platform::CancellationToken()));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->error(), RemoteFailure::expired);
  EXPECT_EQ(channel->stage(), Channel::Stage::failed);
}

TEST_F(RemoteExternalEnrollmentChannelTest, TheChallengeGoesOutOnceTheBeginFrameWasTaken) {
  ChannelPipes pipes;
  auto channel = handshaken(pipes);
  ASSERT_TRUE(channel);
  const std::string line = challengeLine();
  EXPECT_EQ(channel->challenge(line, kValid).error(), RemoteFailure::protocolError);

  put(pipes.input.write, testing::frameText(testing::beginObject({"display.read"})) + "\n");
  ASSERT_TRUE(awaited(channel->next(true, platform::CancellationToken())).value());
  ASSERT_TRUE(channel->challenge(line, kValid));
  EXPECT_EQ(channel->stage(), Channel::Stage::request);
  std::string written(line.size() + 1, '\0');
  EXPECT_EQ(::read(pipes.output.read.get(), written.data(), written.size()), static_cast<ssize_t>(written.size()));
  EXPECT_EQ(written, line + "\n");
  // The sealed frame only answers a request that was handed out.
  EXPECT_EQ(channel->sealed(line, kValid).error(), RemoteFailure::protocolError);
}

TEST_F(RemoteExternalEnrollmentChannelTest, LimitNarrowsBothDeadlines) {
  ChannelPipes pipes;
  auto channel = handshaken(pipes);
  ASSERT_TRUE(channel);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock_.wallNow()).count();
  EXPECT_TRUE(channel->limit(now + 30));
  clock_.advanceUptime(30s);  // the wall clock stands still
  EXPECT_EQ(channel->requireLive().error(), RemoteFailure::expired);
}

TEST(RemoteExternalEnrollmentPublicIO, PrivatePipesAreUnnamedUnsharedAndOpenTheRightWay) {
  const QTemporaryDir temporary;
  const fs::path folder = temporary.path().toStdString();
  const auto pipe = platform::makePipe().value();
  EXPECT_TRUE(io::privatePipe(pipe.read.get(), false, true));
  EXPECT_TRUE(io::privatePipe(pipe.write.get(), true, true));
  EXPECT_FALSE(io::privatePipe(pipe.read.get(), true, false));
  EXPECT_FALSE(io::privatePipe(pipe.write.get(), false, false));
  {
    const UniqueFd copy(::dup(pipe.write.get()));
    EXPECT_TRUE(io::privatePipe(pipe.write.get(), true, false));
    EXPECT_FALSE(io::privatePipe(pipe.write.get(), true, true));
  }
  const UniqueFd file(::open((folder / "file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_FALSE(io::privatePipe(file.get(), true, false));
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  const UniqueFd fifo(::open((folder / "fifo").c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_FALSE(io::privatePipe(fifo.get(), false, false));
}

TEST(RemoteExternalEnrollmentPublicIO, OnlyWellFormedAnswerFramesAreWritten) {
  const ScopedRemoteDeployment deployment{std::string(testing::kEnrollmentOrigin)};
  const platform::ManualClock clock;
  const auto pipe = platform::makePipe().value();
  auto challenge = nlohmann::json::parse(challengeLine());
  challenge["challengeExp"] = 1;
  EXPECT_EQ(io::writeFrame(testing::frameText(challenge), pipe.write.get(), kValid, clock).error(),
            RemoteFailure::protocolError);
  EXPECT_EQ(io::writeFrame(testing::frameText(testing::beginObject({"display.read"})), pipe.write.get(), kValid,
                           clock)
                .error(),
            RemoteFailure::protocolError);
  const UniqueFd copy(::dup(pipe.write.get()));
  EXPECT_EQ(io::writeFrame(challengeLine(), pipe.write.get(), kValid, clock).error(), RemoteFailure::forbidden);
}

TEST(RemoteExternalEnrollmentPublicIO, AWriteIntoAFullPipeEndsAfterItsWindowAndRestoresBlocking) {
  const ScopedRemoteDeployment deployment{std::string(testing::kEnrollmentOrigin)};
  platform::ManualClock clock;
  const auto pipe = platform::makePipe().value();
  platform::setNonBlocking(pipe.write.get());
  const std::string filler(4'096, 'f');
  while (::write(pipe.write.get(), filler.data(), filler.size()) > 0) {
  }
  const int flags = ::fcntl(pipe.write.get(), F_GETFL);
  ASSERT_EQ(::fcntl(pipe.write.get(), F_SETFL, flags & ~O_NONBLOCK), 0);

  int checks = 0;
  const io::Validate passTime = [&] {
    if (++checks == 2) clock.advance(io::writeWindow);
    return Expected<void, RemoteError>();
  };
  EXPECT_EQ(io::writeFrame(challengeLine(), pipe.write.get(), passTime, clock).error(), RemoteFailure::expired);
  EXPECT_EQ(::fcntl(pipe.write.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(RemoteExternalEnrollmentPublicIO, ALargeFrameReachesAByteByByteReaderWhole) {
  const ScopedRemoteDeployment deployment{std::string(testing::kEnrollmentOrigin)};
  const platform::ManualClock clock;
  auto pipe = platform::makePipe().value();
  // Blank space inside the object keeps it the same challenge.
  std::string frame = challengeLine();
  frame.insert(1, std::string(16'000 - frame.size(), ' '));
  ASSERT_EQ(frame.size(), 16'000u);

  std::string received;
  std::thread reader([&] {
    char byte = 0;
    while (::read(pipe.read.get(), &byte, 1) == 1) received += byte;
  });
  const auto written = io::writeFrame(frame, pipe.write.get(), kValid, clock);
  pipe.write.reset();
  reader.join();
  EXPECT_TRUE(written) << written.error();
  EXPECT_EQ(received, frame + "\n");
}

}  // namespace
}  // namespace tw
