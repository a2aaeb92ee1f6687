#include <gtest/gtest.h>
#include <poll.h>

#include <QTemporaryDir>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/local/local_control_management.hpp"
#include "remote/local/local_control_session.hpp"
#include "remote/local/local_mcp_listener.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "tests/peer_process.hpp"

namespace tw::testing {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kEndToEndAuthorityID = "2b4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr std::string_view kEndToEndTag = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWY";

// What the broker of the background agent does, in small: one listener, one
// session per channel fed with the channel's frames, one approval lease,
// approval by connection id, and one scripted tool that echoes the
// authority it was run under.
class FakeBroker {
 public:
  FakeBroker(std::string control, const std::string& endpoint)
      : control_(std::move(control)),
        listener_(endpoint, [](int) { return true; },
                  [this](const std::shared_ptr<LocalMCPChannel>& channel) {
                    platform::postToMainThread([this, channel] { open(channel); });
                  },
                  [](const std::shared_ptr<LocalMCPChannel>&) {}),
        management_(control_, [this] { return console_; }, {}, [] {}) {}
  // Closing the listener closes every channel; each channel's serving task
  // then sees its end on the loop, closes its session and ends.
  ~FakeBroker() {
    listener_.close();
    drainMainThread();
    spinUntil([this] { return serving_ == 0; });
  }

  bool start() { return static_cast<bool>(listener_.start()); }

  // Approves the connection `connectionID` under a lease of the sheet, as
  // the approval sheet would, and ends the lease again.
  QCoro::Task<bool> approve(std::string connectionID, std::string authorityID, std::string tag) {
    const auto found = sessions_.find(connectionID);
    if (found == sessions_.end()) co_return false;
    auto beginning = management_.begin();
    const auto lease = co_await beginning;
    if (!lease || !management_.require(lease->id, true)) co_return false;
    const auto generation = RemoteLocalConsent::generation(control_);
    if (!generation) co_return false;
    auto approving = found->second->approve(
        {{"twk_echo"}, lease->scope, *generation, std::move(authorityID), std::move(tag), std::nullopt, std::nullopt});
    const auto approved = co_await approving;
    co_return approved && management_.end(lease->id);
  }

 private:
  void open(const std::shared_ptr<LocalMCPChannel>& channel) {
    LocalControlSession::Operations operations;
    operations.validate = [](const std::string&, const Json& args) -> Expected<Json, RemoteError> { return args; };
    operations.authorize = [](const std::string&, const Json&, const RemoteExecutionContext&,
                              const LocalControlSession::Tools&) -> Expected<void, RemoteError> { return {}; };
    operations.connected = [channel] { return channel->isConnected(); };
    operations.console = [this] { return console_; };
    operations.send = [channel](std::string_view frame) { return channel->send(frame); };
    operations.disconnect = [channel] { channel->close(); };
    operations.cleanup = [] {};
    operations.execute = [](std::string name, Json, RemoteExecutionContext context,
                            LocalControlSession::Tools) -> QCoro::Task<Expected<Json, RemoteError>> {
      return [](std::string tool, std::string authority) -> QCoro::Task<Expected<Json, RemoteError>> {
        co_return Json{{"tool", tool}, {"authorizationID", authority}};
      }(std::move(name), context.authorizationID);
    };
    auto session = LocalControlSession::create(control_ + "/local-active-connections/" + channel->id,
                                               std::string(43, 'A'),
                                               std::make_shared<RemoteOperationLedger>(
                                                   control_ + "/local-operation-reservations/" + std::string(43, 'A')),
                                               std::make_shared<const platform::crypto::SecretBytes>(32), operations,
                                               queue_);
    if (!session) return channel->close();
    sessions_[(*session)->connectionID()] = *session;
    ++serving_;
    serve(channel, *session, serving_);
  }
  static QCoro::Task<> serve(std::shared_ptr<LocalMCPChannel> channel, std::shared_ptr<LocalControlSession> session,
                             int& serving) {
    for (;;) {
      auto frame = co_await channel->messages.next();
      if (!frame) break;
      auto accepting = session->accept(std::move(*frame));
      co_await accepting;
    }
    session->close();
    auto draining = session->drain();
    co_await draining;
    --serving;
  }

  std::string control_;
  RemoteConsoleScope console_{501, "9A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D", RemoteConsoleScope::State::unlocked,
                              "AAAAAQ.100007", 100007, false};
  platform::SerialQueue queue_{"local-broker-ledger"};
  std::map<std::string, std::shared_ptr<LocalControlSession>> sessions_;
  int serving_ = 0;  // channels whose task still runs
  LocalMCPListener listener_;
  LocalControlManagement management_;
};

class LocalControlEndToEnd : public ::testing::Test {
 protected:
  // Reads a line of the client while the main loop serves the broker.
  std::optional<Json> replyFrom(PeerProcess& client) {
    const auto line = client.line([](int fd) {
      return spinUntil([fd] {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
      });
    });
    if (!line) return std::nullopt;
    return Json::parse(*line, nullptr, false);
  }

  TestApplication app_;
  QTemporaryDir dir_;
};

TEST_F(LocalControlEndToEnd, AClientGreetsIsApprovedListsAndCallsThroughTheSocket) {
  const std::string control = dir_.path().toStdString() + "/remote-host/com.vesk.Quorvane";
  const std::string endpoint = dir_.path().toStdString() + "/run/local-mcp-v1.sock";
  FakeBroker broker(control, endpoint);
  ASSERT_TRUE(broker.start());
  std::filesystem::create_directories(control + "/local-authorities");
  ASSERT_TRUE(platform::writeFileAtomically(control + "/local-authorities/" + std::string(kEndToEndAuthorityID),
                                            kEndToEndTag, 0600));

  PeerProcess client(buildDirectory() / "tw_local_mcp_peer", {"client", endpoint, "/nowhere.app", "none"});
  ASSERT_EQ(client.line(), "peer false") << "this test runs outside any bundle";
  const std::string hello = "00000000-0000-4000-8000-000000000001";
  client.send(Json{{"v", 1}, {"id", hello}, {"kind", "hello"}}.dump());
  const auto greeted = replyFrom(client);
  ASSERT_TRUE(greeted && greeted->is_object());
  EXPECT_EQ((*greeted)["id"], hello);
  EXPECT_EQ((*greeted)["result"]["protocol"], "TWK-LOCAL/1");
  const std::string connection = (*greeted)["result"]["connectionId"];

  auto approved = std::make_shared<std::optional<bool>>();
  [](FakeBroker& broker, std::string connection, std::shared_ptr<std::optional<bool>> into) -> QCoro::Task<> {
    auto approving = broker.approve(std::move(connection), std::string(kEndToEndAuthorityID), std::string(kEndToEndTag));
    *into = co_await approving;
  }(broker, connection, approved);
  ASSERT_TRUE(spinUntil([&] { return approved->has_value(); }));
  ASSERT_TRUE(**approved);

  const std::string list = "00000000-0000-4000-8000-000000000002";
  client.send(Json{{"v", 1}, {"id", list}, {"kind", "list"}}.dump());
  const auto listed = replyFrom(client);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->dump(), R"({"id":")" + list +
                                R"(","ok":true,"result":{"expiresAt":null,"tools":[],"unavailableTools":[],"unconfirmedTools":["twk_echo"]},"v":1})");

  const std::string call = "00000000-0000-4000-8000-000000000003";
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::Clock::system().wallNow()).count();
  client.send(Json{{"v", 1}, {"id", call}, {"kind", "call"}, {"name", "twk_echo"}, {"args", Json::object()},
                   {"deadlineMs", now + 10'000}}
                  .dump());
  const auto called = replyFrom(client);
  ASSERT_TRUE(called);
  EXPECT_EQ(called->dump(), R"({"id":")" + call + R"(","ok":true,"result":{"authorizationID":")" +
                                std::string(kEndToEndAuthorityID) + R"(","tool":"twk_echo"},"v":1})");
  client.closeInput();
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace tw::testing
