#include "app/shell/app_controller_client.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "base/date.hpp"
#include "links/controller_socket.hpp"
#include "links/controller_socket_server.hpp"
#include "links/testing_helper_session.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

// A controller that answers every request with the reply text the test sets,
// and keeps the last request body it received.
class AppControllerClientTest : public testing::HelperSessionTest {
 protected:
  void SetUp() override {
    HelperSessionTest::SetUp();
    endpoint_ = folder_ + "/controller/controller.sock";
    server_ = std::make_unique<ControllerSocketServer>(
        endpoint_, [](int) { return true; },
        [this](std::string_view body) -> Expected<std::string, QuorvaneError> {
          const std::lock_guard guard(mutex_);
          received_ = std::string(body);
          return reply_;
        });
    ASSERT_TRUE(server_->start());
    AppControllerClient::install(place());
  }
  void TearDown() override {
    server_.reset();
    HelperSessionTest::TearDown();
  }

  AppControllerClient::Place place() const {
    return {endpoint_, [](int) { return true; }};
  }

  void replyWith(std::string reply) {
    const std::lock_guard guard(mutex_);
    reply_ = std::move(reply);
  }
  std::string received() {
    const std::lock_guard guard(mutex_);
    return received_;
  }

  template <class T>
  static std::string errorOf(const std::optional<Expected<T, ControllerTransportError>>& result) {
    if (!result) return "(no result)";
    return *result ? "(success)" : result->error().errorDescription();
  }

  std::string endpoint_;
  std::unique_ptr<ControllerSocketServer> server_;
  std::mutex mutex_;
  std::string reply_;
  std::string received_;
};

TEST_F(AppControllerClientTest, JudgesRepliesInOrder) {
  const auto read = [] { return testing::await(ControllerTransport::connectionsRead(true)); };

  replyWith(R"({"schema":2,"payload":"W10=","permissionRequired":false})");
  EXPECT_EQ(errorOf(read()), "백그라운드 앱을 업데이트해 주세요.");

  replyWith(R"({"schema":1,"error":"menu says no","permissionRequired":true})");
  const auto denied = read();
  ASSERT_TRUE(denied && !*denied);
  EXPECT_TRUE(denied->error().permissionRequired());

  replyWith(R"({"schema":1,"error":"menu says no","permissionRequired":false})");
  EXPECT_EQ(errorOf(read()), "menu says no");

  replyWith(R"({"schema":1,"permissionRequired":false})");
  EXPECT_EQ(errorOf(read()), "백그라운드 응답을 확인하지 못했습니다.");

  replyWith(R"({"schema":1,"payload":"W10=","permissionRequired":false})");
  const auto entries = read();
  ASSERT_TRUE(entries && *entries) << errorOf(entries);
  EXPECT_EQ(**entries, "[]");
  EXPECT_EQ(received(), R"({"schema":1,"action":"connectionsRead","prepareSettings":true})");

  // An empty payload is present: the toggle went through.
  replyWith(R"({"schema":1,"payload":"","permissionRequired":false})");
  EXPECT_EQ(errorOf(testing::await(ControllerTransport::connectionToggle(R"({"title":"Studio"})"))), "(success)");
}

TEST_F(AppControllerClientTest, OnlyThePlainHelperRequestTurnsAFailedResponseIntoAFailure) {
  // {"ok":false}
  replyWith(R"({"schema":1,"payload":"eyJvayI6ZmFsc2V9","permissionRequired":false})");
  const RPCRequest write{.operation = "setMacPowerSetting"};
  EXPECT_EQ(errorOf(testing::await(ControllerTransport::rpc("mac", write))), "백그라운드 요청을 완료하지 못했습니다.");

  const auto handedBack = testing::await(ControllerTransport::authenticatedRPC("mac", write, "secret\n"));
  ASSERT_TRUE(handedBack && *handedBack) << errorOf(handedBack);
  EXPECT_FALSE((*handedBack)->ok);
  EXPECT_EQ(received(),
            R"({"schema":1,"action":"authenticatedRPC","address":"mac","rpc":{"operation":"setMacPowerSetting"}})"
            "\nsecret\n");
}

TEST_F(AppControllerClientTest, SendsLocalRequestsWithSortedKeysAndWantsAnObjectBack) {
  replyWith(R"({"schema":1,"payload":"W10=","permissionRequired":false})");
  json::Json request = json::Json::object();
  request["request"] = "lookup";
  request["client"] = "agent";
  const auto listed = testing::await(AppControllerClient::localMCP(request, place()));
  EXPECT_EQ(errorOf(listed), "로컬 연결 응답을 확인하지 못했습니다.");
  // {"client":"agent","request":"lookup"}
  EXPECT_EQ(received(),
            R"({"schema":1,"action":"localMCP","payload":"eyJjbGllbnQiOiJhZ2VudCIsInJlcXVlc3QiOiJsb29rdXAifQ=="})");

  replyWith(R"({"schema":1,"payload":"eyJvayI6dHJ1ZX0=","permissionRequired":false})");  // {"ok":true}
  const auto answered = testing::await(AppControllerClient::localMCP(request, place()));
  ASSERT_TRUE(answered && *answered) << errorOf(answered);
  EXPECT_EQ((**answered)["ok"], true);
}

TEST_F(AppControllerClientTest, WaitsSixSecondsOfUptimeForAMissingAgent) {
  server_.reset();
  testing::SteppingClock clock(500ms);
  auto absent = place();
  absent.clock = &clock;
  const auto result = testing::await(AppControllerClient::exchange(std::make_shared<std::string>("{}"), absent));
  EXPECT_EQ(errorOf(result), "백그라운드 제어기에 연결하지 못했습니다.");
  EXPECT_GE(clock.uptime(), 6s);
}

// The application's loop turns no more once it quits, so a call still
// waiting for the agent's socket then gives up at once instead of being
// left suspended as the process ends.
TEST_F(AppControllerClientTest, AQuitEndsTheWaitForAMissingAgent) {
  server_.reset();
  platform::ManualClock clock;  // the six seconds never pass
  auto absent = place();
  absent.clock = &clock;
  std::optional<Expected<std::string, ControllerTransportError>> result;
  [](AppControllerClient::Place place, auto& into) -> QCoro::Task<> {
    into.emplace(co_await AppControllerClient::exchange(std::make_shared<std::string>("{}"), std::move(place)));
  }(absent, result);
  ASSERT_FALSE(result) << "the call waits for the socket";
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
  EXPECT_EQ(errorOf(result), "백그라운드 제어기에 연결하지 못했습니다.");
}

TEST_F(AppControllerClientTest, ZeroesTheBodyOfAPasswordCall) {
  replyWith(R"({"schema":1,"payload":"","permissionRequired":false})");
  auto body = std::make_shared<std::string>(R"({"schema":1,"action":"authenticatedRPC"})"
                                            "\nsecret\n");
  const size_t size = body->size();
  ASSERT_TRUE(testing::await(AppControllerClient::exchange(body, place())).value());
  ASSERT_EQ(body->size(), size);
  EXPECT_TRUE(std::all_of(body->begin(), body->end(), [](char c) { return c == '\0'; }));
}

}  // namespace
}  // namespace tw
