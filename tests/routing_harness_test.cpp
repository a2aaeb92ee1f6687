// The routing test harness as a process: the status client and the bridge
// where the installed application would refuse them.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "links/process_runner.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "routing/transport/routing_wire_framer.hpp"
#include "routing/transport/testing_routing_listener.hpp"
#include "routing/transport/testing_routing_wire.hpp"
#include "tests/first_line.hpp"
#include "tests/routing_harness_program.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

class RoutingHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = shortTestFolder();
    path_ = (folder_ / "routing.sock").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
  std::string path_;
};

TEST_F(RoutingHarnessTest, StatusWhereNothingListensPrintsTheConnectFailure) {
  const auto missing = runProcess(routingHarness(), {"status", path_}, std::nullopt, 20);
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(missing->status, 1);
  EXPECT_EQ(missing->error, "입력 공유 connect 실패 (2)\n");

  // A socket file whose server has gone refuses the connection.
  { const auto listener = listenAt(path_); }
  const auto refused = runProcess(routingHarness(), {"status", path_}, std::nullopt, 20);
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->status, 1);
  EXPECT_EQ(refused->error, "입력 공유 connect 실패 (111)\n");
}

// The bridge between two socket pairs as its standard input and output, and
// a routing socket whose server end the test holds.
TEST_F(RoutingHarnessTest, TheBridgeRelaysAndEndsWithItsSides) {
  for (const bool garbage : {false, true}) {
    fs::remove(path_);
    const auto listener = listenAt(path_);
    ASSERT_TRUE(listener);
    int input[2], output[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, output), 0);
    platform::UniqueFd feed(input[0]), childInput(input[1]), childOutput(output[0]), sink(output[1]);
    auto errors = platform::makePipe();
    ASSERT_TRUE(errors);
    const auto pid = platform::spawnProgram(routingHarness(), {"bridge", path_}, std::nullopt,
                                            {childInput.get(), childOutput.get(), errors->write.get()});
    ASSERT_TRUE(pid);
    childInput.reset();
    childOutput.reset();
    errors->write.reset();

    pollfd waiting{listener.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10'000), 1);
    platform::UniqueFd server(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(server);
    const std::string move = *RoutingWireFramer::encode(routedPointerMove(7));
    ASSERT_EQ(::write(feed.get(), move.data(), move.size()), ssize_t(move.size()));
    EXPECT_EQ(firstLineFrom(server.get()) + "\n", move);
    const std::string back = garbage ? "{]\n" : *RoutingWireFramer::encode(RoutingWireMessage{RoutingWireKind::ack});
    ASSERT_EQ(::write(server.get(), back.data(), back.size()), ssize_t(back.size()));
    if (!garbage) {
      EXPECT_EQ(firstLineFrom(sink.get()) + "\n", back);
      feed.reset();
    }

    ASSERT_TRUE(waitForExit(*pid));
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_EQ(WEXITSTATUS(status), garbage ? 1 : 0);
    EXPECT_EQ(firstLineFrom(errors->read.get()), garbage ? "입력 공유 메시지가 올바르지 않습니다." : "");
  }
}

}  // namespace
}  // namespace tw::testing
