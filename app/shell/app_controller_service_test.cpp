#include "app/shell/app_controller_service.hpp"

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>
#include <unistd.h>

#include <QtConcurrent/QtConcurrentRun>
#include <cmath>

#include "base/date.hpp"
#include "links/app_controller_reply.hpp"
#include "links/app_controller_request.hpp"
#include "links/controller_socket.hpp"
#include "links/testing_helper_session.hpp"

namespace tw {
namespace {

using Action = AppControllerRequest::Action;
template <class T>
using ServiceResult = AppControllerService::Result<T>;

// A request frame body: the request's JSON text, and after a line feed the
// password part when one is given.
std::string bodyOf(const AppControllerRequest& request, std::optional<std::string> passwordPart = std::nullopt) {
  std::string body = json::encode(request);
  if (passwordPart) body += "\n" + *passwordPart;
  return body;
}

AppControllerRequest controllerRequest(Action action, std::optional<std::string> address = std::nullopt,
                                       std::optional<std::string> operation = std::nullopt) {
  AppControllerRequest request;
  request.action = action;
  request.address = std::move(address);
  if (operation) request.rpc = RPCRequest{.operation = *operation};
  return request;
}

// Fake operations that note what they were asked.
class AppControllerServiceTest : public testing::HelperSessionTest {
 protected:
  AppControllerService::RPC rpc() {
    return [this](std::string address, RPCRequest request) -> ServiceResult<RPCResponse> {
      calls_.push_back("rpc " + address + " " + request.operation);
      RPCResponse response;
      response.ok = true;
      response.previewExpiresAt = responseDate_;
      co_return response;
    };
  }
  AppControllerService::AuthenticatedRPC authenticatedRPC() {
    return [this](std::string address, RPCRequest request, std::string_view password) -> ServiceResult<RPCResponse> {
      calls_.push_back("authenticatedRPC " + address + " " + request.operation);
      password_ = std::string(password);
      co_return RPCResponse{.ok = true};
    };
  }
  AppControllerService::Read read(const std::string& reader) {
    return [this, reader](bool prepareSettings) -> ServiceResult<std::vector<DisplayConnectionEntry>> {
      calls_.push_back(reader + " read " + (prepareSettings ? "prepared" : "quiet"));
      if (readFailure_) co_return Unexpected{*readFailure_};
      co_return std::vector<DisplayConnectionEntry>{{"Mirror or extend to", "Studio", true, true}};
    };
  }
  AppControllerService::Toggle toggle() {
    return [this](DisplayConnectionEntry entry) -> ServiceResult<void> {
      calls_.push_back("toggle " + entry.title);
      co_return Expected<void, ControllerTransportError>();
    };
  }
  AppControllerService::LocalMCP localMCP() {
    return [this](std::string request) -> ServiceResult<std::string> {
      calls_.push_back("localMCP " + std::to_string(request.size()));
      co_return std::string("{}");
    };
  }

  AppControllerReply perform(const std::string& body, bool withLocalMCP = true) {
    const auto replied = testing::await(AppControllerService::perform(body, rpc(), authenticatedRPC(), read("reader"),
                                                                      toggle(), withLocalMCP ? localMCP() : nullptr));
    EXPECT_TRUE(replied);
    const auto reply = json::decode<AppControllerReply>(replied.value_or(""));
    EXPECT_TRUE(reply) << reply.error();
    return reply ? *reply : AppControllerReply{.error = "(no reply)"};
  }

  std::vector<std::string> calls_;
  std::string password_;
  std::optional<Date> responseDate_;
  std::optional<ControllerTransportError> readFailure_;
};

TEST_F(AppControllerServiceTest, RefusesRequestsWhoseFieldsDoNotFitTheirAction) {
  auto update = controllerRequest(Action::rpc, "mac", "hello");
  update.schema = 2;
  auto toggleWithFlag = controllerRequest(Action::connectionToggle);
  toggleWithFlag.payload = "{}";
  toggleWithFlag.prepareSettings = false;
  auto readWithRPC = controllerRequest(Action::connectionsRead, std::nullopt, "hello");
  auto oversized = controllerRequest(Action::localMCP);
  oversized.payload = std::string(16'385, 'x');
  const std::string invalidPassword = "잘못된 인증 요청입니다.";

  struct Case {
    const char* what;
    std::string body;
    std::string error;
    bool withLocalMCP = true;
  } cases[] = {
      {"schema 2", bodyOf(update), "앱을 업데이트해 주세요."},
      {"a password after an rpc", bodyOf(controllerRequest(Action::rpc, "mac", "hello"), "pw\n"), invalidPassword},
      {"authenticatedRPC without a password",
       bodyOf(controllerRequest(Action::authenticatedRPC, "mac", "setMacPowerSetting")), invalidPassword},
      {"a password for another operation", bodyOf(controllerRequest(Action::authenticatedRPC, "mac", "hello"), "pw\n"),
       invalidPassword},
      {"an empty password part", bodyOf(controllerRequest(Action::authenticatedRPC, "mac", "setMacPowerSetting"), ""),
       invalidPassword},
      {"4,097 password bytes",
       bodyOf(controllerRequest(Action::authenticatedRPC, "mac", "setMacPowerSetting"), std::string(4'096, 'p') + "\n"),
       invalidPassword},
      {"4,096 bytes without the final line feed",
       bodyOf(controllerRequest(Action::authenticatedRPC, "mac", "setMacPowerSetting"), std::string(4'096, 'p')),
       invalidPassword},
      {"rpc without address", bodyOf(controllerRequest(Action::rpc, std::nullopt, "hello")),
       "잘못된 백그라운드 요청입니다."},
      {"connectionsRead with rpc", bodyOf(readWithRPC), "잘못된 연결 조회입니다."},
      {"connectionToggle with prepareSettings", bodyOf(toggleWithFlag), "잘못된 연결 요청입니다."},
      {"localMCP of 16,385 bytes", bodyOf(oversized), "잘못된 로컬 연결 요청입니다."},
      {"no local MCP", bodyOf(controllerRequest(Action::localMCP)), "잘못된 로컬 연결 요청입니다."},
      {"no local MCP handler", R"({"schema":1,"action":"localMCP","payload":"e30="})", "로컬 MCP를 사용할 수 없습니다.",
       false},
      {"JSON that does not decode", R"({"schema":1,"action":"reboot"})",
       json::decode<AppControllerRequest>(R"({"schema":1,"action":"reboot"})").error()},
  };
  for (const auto& c : cases) {
    const auto reply = perform(c.body, c.withLocalMCP);
    EXPECT_EQ(reply.error, c.error) << c.what;
    EXPECT_FALSE(reply.payload) << c.what;
    EXPECT_FALSE(reply.permissionRequired) << c.what;
    EXPECT_EQ(reply.schema, 1) << c.what;
  }
  EXPECT_TRUE(calls_.empty()) << calls_.front();
}

TEST_F(AppControllerServiceTest, AnswersEachActionWithItsResult) {
  responseDate_ = Date::fromUnixSeconds(0);
  const auto rpcReply = perform(bodyOf(controllerRequest(Action::rpc, "", "hello")));
  EXPECT_EQ(rpcReply.payload, R"({"ok":true,"previewExpiresAt":"1970-01-01T00:00:00Z"})");

  auto toggle = controllerRequest(Action::connectionToggle);
  toggle.payload = R"({"section":"s","title":"Studio","checked":false,"enabled":true})";
  const auto toggled = perform(bodyOf(toggle));
  EXPECT_EQ(toggled.payload, "") << toggled.error.value_or("");

  auto local = controllerRequest(Action::localMCP);
  local.payload = std::string(16'384, ' ');
  EXPECT_EQ(perform(bodyOf(local)).payload, "{}");

  EXPECT_EQ(calls_, (std::vector<std::string>{"rpc  hello", "toggle Studio", "localMCP 16384"}));
}

TEST_F(AppControllerServiceTest, HandsTheWholePasswordPartOver) {
  const std::string part = "pass\nword" + std::string(4'086, 'p') + "\n";
  ASSERT_EQ(part.size(), 4'096u);
  const auto reply = perform(bodyOf(controllerRequest(Action::authenticatedRPC, "mac", "setMacPowerSetting"), part));
  EXPECT_EQ(reply.payload, R"({"ok":true})") << reply.error.value_or("");
  EXPECT_EQ(password_, part);
}

TEST_F(AppControllerServiceTest, ResultsThatCannotBeEncodedAndMissingPermissionBecomeFailures) {
  responseDate_ = Date{std::nan("")};
  const auto unencodable = perform(bodyOf(controllerRequest(Action::rpc, "mac", "hello")));
  EXPECT_FALSE(unencodable.payload);
  EXPECT_TRUE(unencodable.error && !unencodable.error->empty());

  readFailure_ = ControllerTransportError(DisplayConnectionError::permission);
  const auto denied = perform(bodyOf(controllerRequest(Action::connectionsRead)));
  EXPECT_TRUE(denied.permissionRequired);
  EXPECT_EQ(denied.error, std::string(description(DisplayConnectionError::permission)));
}

TEST_F(AppControllerServiceTest, ServesFramesOnTheMainThreadWithTheReaderTheRequestAsksFor) {
  const std::string endpoint = folder_ + "/controller/controller.sock";
  const auto factory = [this](bool launchSettingsIfNeeded) {
    const std::string name = launchSettingsIfNeeded ? "launching" : "quiet";
    AppControllerService::ConnectionMenu menu;
    menu.read = [this, name]() -> ServiceResult<std::vector<DisplayConnectionEntry>> {
      calls_.push_back(name + " read");
      co_return std::vector<DisplayConnectionEntry>{};
    };
    return menu;
  };
  auto service = AppControllerService::create(rpc(), authenticatedRPC(), [] {}, nullptr, factory,
                                              {endpoint, [](int) { return true; }});
  ASSERT_TRUE(service) << service.error().message;

  for (const auto prepareSettings : {std::optional(true), std::optional(false), std::optional<bool>()}) {
    auto request = controllerRequest(Action::connectionsRead);
    request.prepareSettings = prepareSettings;
    // The exchange blocks, so it runs off the main thread, whose event loop
    // serves the request meanwhile.
    auto exchanged = QtConcurrent::run([endpoint, body = bodyOf(request)] {
      const auto reply = ControllerSocket::request(
          body, endpoint, [](int) { return true; }, 10);
      return reply ? *reply : reply.error().message;
    });
    const auto raw = testing::await(
        [](QFuture<std::string> future) -> QCoro::Task<std::string> { co_return co_await future; }(exchanged));
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, R"({"schema":1,"payload":"W10=","permissionRequired":false})");
  }
  EXPECT_EQ(calls_, (std::vector<std::string>{"launching read", "quiet read", "quiet read"}));
  (*service)->close();
}

}  // namespace
}  // namespace tw
