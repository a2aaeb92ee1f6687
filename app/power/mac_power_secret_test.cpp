#include "app/power/mac_power_secret.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/power/mac_power_authenticated_transport.hpp"
#include "links/controller_transport.hpp"
#include "links/testing_helper_session.hpp"

namespace tw::testing {
namespace {

constexpr const char* kMissingPassword = "Enter the Mac login password";

MacPowerSecret secretOf(std::string typed) { return MacPowerSecret::taking(typed); }

std::string lineOf(const Expected<HelperSessionPassword, QuorvaneError>& line) {
  return line ? std::string(line->bytes()) : "(fails) " + line.error().message;
}

TEST(MacPowerSecret, GivesItsLineWithinTheLimitAndNothingOnceCleared) {
  const struct {
    std::string typed;
    std::string line;
  } cases[] = {
      {"pw", "pw\n"},
      {"", "\n"},
      {"암호", "암호\n"},
      {std::string(4095, 'p'), std::string(4095, 'p') + "\n"},
      {std::string(4096, 'p'), std::string("(fails) ") + kMissingPassword},
  };
  for (const auto& row : cases) {
    const MacPowerSecret secret = secretOf(row.typed);
    EXPECT_EQ(lineOf(secret.passwordLine()), row.line) << row.typed.size();
  }

  std::string typed = "pw";
  MacPowerSecret secret = MacPowerSecret::taking(typed);
  EXPECT_TRUE(typed.empty()) << "the typed text is wiped once taken";
  EXPECT_EQ(lineOf(secret.input("H")), "H\npw\n");
  EXPECT_EQ(lineOf(secretOf(std::string(4096, 'p')).input("H")), std::string("(fails) ") + kMissingPassword);

  MacPowerSecret moved = std::move(secret);
  EXPECT_TRUE(secret.empty()) << "a moved-from secret keeps nothing";
  moved.clear();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(lineOf(moved.passwordLine()), std::string("(fails) ") + kMissingPassword);
  EXPECT_EQ(lineOf(moved.input("H")), std::string("(fails) ") + kMissingPassword);
}

RPCRequest powerWrite() {
  RPCRequest request;
  request.operation = "setMacPowerSetting";
  request.protocolVersion = 2;
  request.macPowerChange = MacPowerChange{.machineID = "M1", .field = MacPowerSetting::lockDelay, .source = "ac"};
  return request;
}

// The resend through this Mac's power session (the fake helper serving
// power requests) and through the controller hook.
class MacPowerAuthenticatedTransportTest : public HelperSessionTest {
 protected:
  void TearDown() override {
    ControllerTransport::authenticatedRPC = nullptr;
    HelperSessionTest::TearDown();
  }

  HelperSessions::Factory powerSessions() {
    return [this](const std::string& address, const std::string&) -> Expected<HelperSessions::Session, QuorvaneError> {
      madeFor_.push_back(address);
      if (refuse_) return Unexpected{QuorvaneError(*refuse_)};
      return std::make_shared<HelperSession>(fakeHelperPath(), fakeArguments(),
                                             fakeArguments({"--serve-mac-power"}), 45, 30, true);
    };
  }

  std::vector<std::string> madeFor_;
  std::optional<std::string> refuse_;
};

TEST_F(MacPowerAuthenticatedTransportTest, SendsTheSameRequestWithTheLineAndClearsTheSecretOnEveryWayOut) {
  HelperSessions sessions(powerSessions());
  MacPowerSecret secret = secretOf("pw");
  const auto sent = await(MacPowerAuthenticatedTransport::send("", "/unused", sessions, powerWrite(), secret));
  ASSERT_TRUE(sent && *sent) << (sent && !*sent ? (*sent).error().message : "");
  const json::Json details = detailsOf(*sent);
  EXPECT_EQ(details["mode"], "serve-mac-power");
  EXPECT_EQ(details["hasPassword"], true);
  EXPECT_EQ(details["password"], "pw");
  EXPECT_EQ(details["request"]["operation"], "setMacPowerSetting");
  EXPECT_EQ(details["request"]["macPowerChange"], powerWrite().macPowerChange->toJson());
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(madeFor_, std::vector<std::string>{""});
  sessions.close();

  const struct {
    const char* name;
    std::string typed;
    std::optional<std::string> refusal;
    std::string message;
    size_t sessionsMade;
  } failures[] = {
      {"too long", std::string(4096, 'p'), std::nullopt, kMissingPassword, 0},
      {"no session", "pw", "세션 없음", "세션 없음", 1},
      {"line feed inside", "a\nb", std::nullopt, "유효하지 않은 인증 요청입니다.", 1},
  };
  for (const auto& row : failures) {
    madeFor_.clear();
    refuse_ = row.refusal;
    HelperSessions failing(powerSessions());
    MacPowerSecret typed = secretOf(row.typed);
    const auto reply = await(MacPowerAuthenticatedTransport::send("", "/unused", failing, powerWrite(), typed));
    ASSERT_TRUE(reply) << row.name;
    ASSERT_FALSE(*reply) << row.name;
    EXPECT_EQ((*reply).error().message, row.message) << row.name;
    EXPECT_TRUE(typed.empty()) << row.name;
    EXPECT_EQ(madeFor_.size(), row.sessionsMade) << row.name;
    failing.close();
  }
}

TEST_F(MacPowerAuthenticatedTransportTest, ThroughTheControllerTheHookGetsTheLineOnceAndTheSecretIsCleared) {
  MacPowerSecret secret = secretOf("pw");
  auto missing = await(MacPowerAuthenticatedTransport::sendThroughController("a@h", powerWrite(), secret));
  ASSERT_TRUE(missing && !*missing);
  EXPECT_EQ((*missing).error().message, "백그라운드 제어기에 연결하지 못했습니다.");
  EXPECT_TRUE(secret.empty());

  struct Call {
    std::string address;
    json::Json request;
    std::string password;
  };
  std::vector<Call> calls;
  bool fail = false;
  ControllerTransport::authenticatedRPC = [&](std::string address, RPCRequest request, std::string_view password)
      -> ControllerTransport::Result<RPCResponse> {
    calls.push_back({address, request.toJson(), std::string(password)});
    if (fail) co_return Unexpected{ControllerTransportError(QuorvaneError("연결 끊김"))};
    co_return RPCResponse{.ok = true};
  };
  for (const bool failing : {false, true}) {
    fail = failing;
    calls.clear();
    MacPowerSecret typed = secretOf("pw");
    const auto reply = await(MacPowerAuthenticatedTransport::sendThroughController("a@h", powerWrite(), typed));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->hasValue(), !failing);
    if (failing) {
      EXPECT_EQ((*reply).error().message, "연결 끊김");
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].address, "a@h");
    EXPECT_EQ(calls[0].request.dump(), powerWrite().toJson().dump());
    EXPECT_EQ(calls[0].password, "pw\n");
    EXPECT_TRUE(typed.empty()) << failing;
  }
}

}  // namespace
}  // namespace tw::testing
