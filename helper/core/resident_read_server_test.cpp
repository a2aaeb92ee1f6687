#include "helper/core/resident_read_server.hpp"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw {
namespace {

// The server over two pipes: the test writes request pieces, each only once
// the server has taken everything before it, so each piece is a chunk of its
// own; the fake serve echoes the line back.
class ResidentReadServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = platform::makePipe().value();
    output_ = platform::makePipe().value();
  }

  // Feeds `pieces` one chunk at a time, closes the input when `close`, and
  // returns the exit status and everything written.
  std::pair<int, std::string> serve(const std::vector<std::string>& pieces, bool close = true) {
    std::atomic<int> status{-1};
    std::thread server([&] {
      status = ResidentReadServer::run(input_.read.get(), output_.write.get(), [&] { return current_(); },
                                       [&](const std::string& line) { return served(line); });
      output_.write.reset();
    });
    for (const auto& piece : pieces) {
      if (status != -1) break;
      (void)platform::writeAll(input_.write.get(), piece);
      waitUntilTaken(status);
    }
    if (close) input_.write.reset();
    server.join();
    return {status.load(), readAll(output_.read.get())};
  }

  std::optional<std::string> served(const std::string& line) {
    lines_.push_back(line);
    if (line == "unencodable") return std::nullopt;
    if (line == "replace") replaced_ = true;
    return "<" + line + ">\n";
  }

  // Spins (no sleeping) until the server has read everything written so far
  // or has ended.
  void waitUntilTaken(const std::atomic<int>& status) const {
    while (status == -1) {
      int pending = 0;
      if (::ioctl(input_.read.get(), FIONREAD, &pending) != 0 || pending == 0) return;
      std::this_thread::yield();
    }
  }

  static std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
  }

  platform::Pipe input_;
  platform::Pipe output_;
  std::vector<std::string> lines_;
  bool replaced_ = false;
  std::function<bool()> current_ = [this] { return !replaced_; };
};

TEST_F(ResidentReadServerTest, FramesLinesAcrossAndWithinChunks) {
  struct Case {
    std::vector<std::string> pieces;
    std::string output;
  };
  const std::vector<Case> cases = {
      {{"a\nb\n"}, "<a>\n<b>\n"},              // two lines in one chunk, in order
      {{"{\"op", "eration\"", "}\n"}, "<{\"operation\"}>\n"},  // answered once its line feed arrives
      {{"\n", "x\n"}, "<>\n<x>\n"},            // an empty line is a request too
      {{"a\nb\nlast"}, "<a>\n<b>\n"},          // a last line without a line feed is never answered
      {{}, ""},
  };
  for (const auto& testCase : cases) {
    SetUp();
    lines_.clear();
    const auto [status, output] = serve(testCase.pieces);
    EXPECT_EQ(status, ResidentReadServer::ended);
    EXPECT_EQ(output, testCase.output);
  }
}

TEST_F(ResidentReadServerTest, StopsAtTheLimitWithoutAnswering) {
  // Exactly the limit waits on; one byte more ends the server, whatever
  // follows, and the partial line is never served.
  const std::string atLimit(ResidentReadServer::inputLimit, 'x');
  auto [status, output] = serve({atLimit});
  EXPECT_EQ(status, ResidentReadServer::ended);
  EXPECT_EQ(output, "");

  SetUp();
  std::tie(status, output) = serve({atLimit + "y", "\n"}, false);
  EXPECT_EQ(status, ResidentReadServer::overflowed);
  EXPECT_EQ(output, "");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(ResidentReadServerTest, EndsBeforeTheNextRequestOnceReplacedAndOnAnUnencodableReply) {
  auto [status, output] = serve({"replace\nnext\n"}, false);
  EXPECT_EQ(status, ResidentReadServer::ended);
  EXPECT_EQ(output, "<replace>\n");
  EXPECT_EQ(lines_, std::vector<std::string>{"replace"});

  SetUp();
  lines_.clear();
  replaced_ = false;
  std::tie(status, output) = serve({"a\nunencodable\nb\n"}, false);
  EXPECT_EQ(status, ResidentReadServer::unencodable);
  EXPECT_EQ(output, "<a>\n");
}

TEST(ResidentReadServerReply, TurnsAwayWritesAndUndecodableLines) {
  for (const std::string operation : {"snapshot", "inventory", "applyLocal"}) {
    const auto reply = ResidentReadServer::reply(R"({"operation":")" + operation + "\"}");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, std::string(ResidentReadServer::readsOnly)) << operation;
  }
  const auto empty = ResidentReadServer::reply("");
  EXPECT_FALSE(empty.ok);
  EXPECT_TRUE(empty.error && !empty.error->empty());

  const auto hello = ResidentReadServer::reply(R"({"operation":"hello"})");
  EXPECT_TRUE(hello.ok);
  EXPECT_TRUE(hello.capabilities && hello.capabilities->size() == 12u);
}

}  // namespace
}  // namespace tw
