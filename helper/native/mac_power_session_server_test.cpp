#include "helper/native/mac_power_session_server.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>

#include "contracts/mac_power_contract.hpp"
#include "helper/native/mac_power_control.hpp"
#include "platform/mac/services/darwin_notify.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw {
namespace {

// One session over pipes: what the test writes as the application, and what
// the server answers, with the requests it applied.
class PowerSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The drain registrations live in the bus of this HOME's Mac.
    oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home_.path().toUtf8().constData(), 1);
    openPipes();
  }
  void TearDown() override {
    if (auto run = platform::runFolderPath(home_.path().toStdString())) {
      std::error_code ignored;
      std::filesystem::remove_all(*run, ignored);
    }
    ::setenv("HOME", oldHome_.c_str(), 1);
  }
  void openPipes() {
    input_ = platform::makePipe().value();
    output_ = platform::makePipe().value();
  }

  static std::string header(bool hasPassword, const std::string& operation = "setMacPowerSetting") {
    return R"({"request":{"operation":")" + operation + R"(","protocolVersion":2},"hasPassword":)" +
           (hasPassword ? "true" : "false") + "}";
  }
  // A header padded with blanks inside the object to `size` bytes.
  static std::string headerOfSize(size_t size) {
    std::string text = header(false);
    text.insert(text.size() - 1, std::string(size - text.size(), ' '));
    return text;
  }
  void send(const std::string& bytes) { ASSERT_TRUE(platform::writeAll(input_.write.get(), bytes)); }

  std::vector<std::string> serve(MacPowerSessionServer::Options options = {}) {
    options.input = input_.read.get();
    options.output = output_.write.get();
    if (!options.apply) {
      options.apply = [this](const RPCRequest& request,
                             std::optional<std::string_view> password) -> Expected<RPCResponse, std::string> {
        passwords_.emplace_back(password ? std::string(*password) : "(none)");
        if (request.token == "conflict") return Unexpected{std::string(MacPowerContract::conflict)};
        RPCResponse reply;
        reply.ok = true;
        reply.details = std::to_string(passwords_.size());
        return reply;
      };
    }
    MacPowerSessionServer::serve(options);
    output_.write.reset();
    const auto read = platform::readDescriptorContents(output_.read.get(), "output");
    const std::string text = read ? *read : std::string();
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
      const auto end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  QTemporaryDir home_;
  std::string oldHome_;
  platform::Pipe input_;
  platform::Pipe output_;
  std::vector<std::string> passwords_;
};

const std::string kSessionFailure = R"({"ok":false,"error":"전원 설정 세션 요청을 처리하지 못했습니다."})";

TEST_F(PowerSessionTest, AnswersEachHeaderInOrderWithItsPassword) {
  const std::string longestPassword(4095, 'p');
  send(header(false) + "\n" + header(true) + "\n" + longestPassword + "\n" +
       R"({"request":{"operation":"setMacPowerSetting","protocolVersion":2,"token":"conflict"},"hasPassword":false})" +
       "\n" + headerOfSize(16384) + "\n");
  input_.write.reset();
  const auto lines = serve();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"ok":true,"details":"1"})");
  EXPECT_EQ(lines[1], R"({"ok":true,"details":"2"})");
  EXPECT_EQ(lines[2], R"({"ok":false,"error":"mac-power-observation-conflict-v1"})");
  EXPECT_EQ(lines[3], R"({"ok":true,"details":"4"})");
  EXPECT_EQ(passwords_[1], longestPassword + "\n");
  EXPECT_EQ(passwords_[0], "(none)");
}

TEST_F(PowerSessionTest, ProtocolErrorsEndTheSessionWithTheFailureReply) {
  struct Case {
    const char* name;
    std::string input;
    bool closeInput;
    std::vector<std::string> replies;
  };
  const Case cases[] = {
      {"a header one byte too long, before its line feed", headerOfSize(16385), false, {kSessionFailure}},
      {"a password line too long", header(true) + "\n" + std::string(4096, 'p') + "\n" + header(false) + "\n", true,
       {kSessionFailure}},
      {"another operation", header(false, "snapshot") + "\n" + header(false) + "\n", true, {kSessionFailure}},
      {"not a header", "{}\n", true, {kSessionFailure}},
      {"an empty password line", header(true) + "\n\n" + header(false) + "\n", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openPipes();
    send(c.input);
    if (c.closeInput) input_.write.reset();
    EXPECT_EQ(serve(), c.replies);
  }
}

TEST_F(PowerSessionTest, DrainNoticesEndTheSessionOnlyWhileDraining) {
  const std::string drain = "com.example.root.prepareHelperUpdate";
  for (const bool draining : {false, true}) {
    SCOPED_TRACE(draining ? "draining" : "not draining");
    openPipes();
    passwords_.clear();
    send(header(false) + "\n" + header(false) + "\n");
    input_.write.reset();
    MacPowerSessionServer::Options options;
    options.drainNotification = drain;
    options.drainAllowed = [draining] { return draining; };
    options.apply = [&](const RPCRequest&, std::optional<std::string_view>) -> Expected<RPCResponse, std::string> {
      passwords_.emplace_back("applied");
      // The update begins while the first request is being applied.
      EXPECT_EQ(platform::DarwinNotify().post(drain), 0u);
      RPCResponse reply;
      reply.ok = true;
      return reply;
    };
    const auto lines = serve(options);
    EXPECT_EQ(lines.size(), draining ? 1u : 2u);
    EXPECT_EQ(passwords_.size(), draining ? 1u : 2u);
  }
}

// A pipe holding `bytes` and then closed, for the one-shot authorised change.
platform::Pipe pipeHolding(const std::string& bytes) {
  auto pipe = platform::makePipe().value();
  EXPECT_TRUE(platform::writeAll(pipe.write.get(), bytes));
  pipe.write.reset();
  return pipe;
}

TEST(MacPowerAuthenticatedRequest, ReadsOneRequestLineAndThePasswordWithinTheLimits) {
  const std::string request = R"({"operation":"setMacPowerSetting"})";
  const auto padded = [&](size_t size) {
    std::string line = request;
    line.insert(line.size() - 1, std::string(size - line.size(), ' '));
    return line;
  };
  auto read = MacPowerControl::authenticatedRequest(pipeHolding(request + "\nsecret\n").read.get());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first.operation, "setMacPowerSetting");
  EXPECT_EQ(read->second.bytes(), "secret\n");

  EXPECT_TRUE(MacPowerControl::authenticatedRequest(pipeHolding(padded(16383) + "\nx\n").read.get()));
  EXPECT_FALSE(MacPowerControl::authenticatedRequest(pipeHolding(padded(16384) + "\nx\n").read.get()));
  EXPECT_FALSE(MacPowerControl::authenticatedRequest(pipeHolding(request + "\n").read.get()));
  EXPECT_FALSE(MacPowerControl::authenticatedRequest(pipeHolding(request + "\n" + std::string(4097, 'p')).read.get()));
  const std::string tooMuch = request + "\n" + std::string(32769 - request.size() - 1, 'p');
  EXPECT_FALSE(MacPowerControl::authenticatedRequest(pipeHolding(tooMuch).read.get()));
}

}  // namespace
}  // namespace tw
