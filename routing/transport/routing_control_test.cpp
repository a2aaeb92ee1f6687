#include "routing/transport/routing_control.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/uuid_text.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "routing/transport/routing_wire_framer.hpp"
#include "routing/transport/testing_routing_listener.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Case = RoutingTransportError::Case;

RoutingWireMessage reply(RoutingWireKind kind, std::optional<std::string> requestID, std::string text = "") {
  RoutingWireMessage message{kind};
  message.requestID = std::move(requestID);
  if (kind == RoutingWireKind::status) message.status = text;
  if (kind == RoutingWireKind::error) message.error = text;
  return message;
}

// What the server answers to a request with this id, and what it does then.
struct Script {
  std::function<std::vector<RoutingWireMessage>(const std::string& requestID)> replies;
  bool closeAfter = false;      // hang up instead of staying silent
  bool advanceClock = false;    // then let 3 s of uptime pass
};

// The routing server of one status request, on a thread of its own.
class RoutingControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::shortTestFolder();
    path_ = (folder_ / "routing.sock").string();
    listener_ = testing::listenAt(path_);
    ASSERT_TRUE(listener_);
  }
  void TearDown() override {
    if (server_.joinable()) server_.join();
    fs::remove_all(folder_);
  }

  Expected<RoutingWireMessage, RoutingTransportError> ask(Script script) {
    server_ = std::thread([this, script = std::move(script)] {
      platform::UniqueFd peer(::accept(listener_.get(), nullptr, nullptr));
      RoutingWireFramer framer;
      char c = 0;
      std::vector<RoutingWireMessage> received;
      while (received.empty() && ::read(peer.get(), &c, 1) == 1) received = *framer.append({&c, 1});
      if (received.empty()) return;
      request_ = received[0];
      std::string lines;
      for (const auto& message : script.replies(request_.requestID.value_or(""))) {
        lines += *RoutingWireFramer::encode(message);
      }
      (void)::write(peer.get(), lines.data(), lines.size());
      if (script.closeAfter) return;
      if (script.advanceClock) clock_.advance(3s);
      // Silent until the client lets go.
      while (::read(peer.get(), &c, 1) > 0) {
      }
    });
    auto result = RoutingControl::status(path_, clock_);
    return result;
  }

  fs::path folder_;
  std::string path_;
  platform::UniqueFd listener_;
  platform::ManualClock clock_;
  std::thread server_;
  RoutingWireMessage request_{RoutingWireKind::ack};
};

TEST_F(RoutingControlTest, SkipsAnswersToOtherRequestsAndReturnsItsOwn) {
  const auto status = ask({[](const std::string& id) {
    return std::vector{reply(RoutingWireKind::status, "OTHER", "no"), reply(RoutingWireKind::pong, id),
                       reply(RoutingWireKind::error, std::nullopt, "busy"), reply(RoutingWireKind::status, id, "ready")};
  }});
  server_.join();
  ASSERT_TRUE(status) << status.error().errorDescription();
  EXPECT_EQ(status->status, "ready");
  EXPECT_EQ(request_.kind, RoutingWireKind::status);
  EXPECT_TRUE(isUuidText(request_.requestID.value_or(""), UuidCase::upper));
}

TEST_F(RoutingControlTest, FailuresOfTheRequest) {
  struct Failing {
    const char* name;
    Script script;
    Case reason;
  };
  const std::vector<Failing> cases = {
      {"error reply", {[](const std::string& id) { return std::vector{reply(RoutingWireKind::error, id, "no")}; }},
       Case::invalidMessage},
      // The runtime's error replies carry no request id: only the deadline ends the wait.
      {"no match",
       {[](const std::string&) { return std::vector{reply(RoutingWireKind::error, std::nullopt, "no")}; }, false, true},
       Case::timeout},
      {"hang up", {[](const std::string&) { return std::vector<RoutingWireMessage>{}; }, true}, Case::closed},
  };
  for (const Failing& failing : cases) {
    const auto status = ask(failing.script);
    ASSERT_FALSE(status) << failing.name;
    EXPECT_EQ(status.error(), RoutingTransportError(failing.reason)) << failing.name;
    server_.join();
  }
}

}  // namespace
}  // namespace tw
