#include <signal.h>

#include <chrono>

#include "contracts/mac_power_contract.hpp"
#include "links/helper_session.hpp"
#include "links/testing_helper_session.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw::testing {
namespace {

using std::chrono::seconds;
using Lines = std::vector<std::string>;

std::string messageOf(const std::optional<Expected<RPCResponse, QuorvaneError>>& reply) {
  if (!reply) return "(no result)";
  return reply->hasValue() ? "(success)" : reply->error().message;
}

class HelperSessionRouting : public HelperSessionTest {
 protected:
  // A session of the fake helper with the given capabilities ("" = default).
  std::unique_ptr<HelperSession> session(const std::string& capabilities = "", bool power = false,
                                         const platform::Clock& clock = platform::Clock::system(),
                                         double timeout = 45) {
    std::vector<std::string> options;
    if (!capabilities.empty()) options = {"--capabilities", capabilities};
    auto serve = fakeArguments(options);
    serve.emplace_back(power ? HelperSession::serveMacPowerOption : HelperSession::serveReadsOption);
    return std::make_unique<HelperSession>(fakeHelperPath(), fakeArguments(options), serve, timeout, 30, power, clock);
  }

  std::optional<Expected<RPCResponse, QuorvaneError>> send(HelperSession& session, const RPCRequest& request,
                                                           std::optional<std::string> password = std::nullopt) {
    std::optional<HelperSessionPassword> bytes;
    if (password) bytes = HelperSessionPassword::taking(*password);
    return await(session.request(request, std::move(bytes)));
  }
};

TEST_F(HelperSessionRouting, ProbesOnceThenSendsReadsToOneResidentChild) {
  auto helper = session();
  auto applied = send(*helper, requestOf("applyLocal"));
  ASSERT_TRUE(applied && *applied) << messageOf(applied);
  EXPECT_EQ(takeLog(), (Lines{"start one-shot", "one-shot hello", "start one-shot", "one-shot applyLocal"}));

  auto first = send(*helper, requestOf("desk"));
  ASSERT_TRUE(first && *first) << messageOf(first);
  EXPECT_EQ(detailsOf(*first)["mode"], "serve-reads");
  EXPECT_EQ(takeLog(), (Lines{"start serve-reads", "serve-reads desk"}));

  auto second = send(*helper, requestOf("desk"));
  ASSERT_TRUE(second && *second) << messageOf(second);
  EXPECT_EQ(takeLog(), (Lines{"serve-reads desk"}));
  EXPECT_EQ(detailsOf(*first)["pid"], detailsOf(*second)["pid"]);

  // Writes still go one-shot while the resident child lives.
  ASSERT_TRUE(send(*helper, requestOf("applyLinks")).value());
  EXPECT_EQ(takeLog(), (Lines{"start one-shot", "one-shot applyLinks"}));
}

TEST_F(HelperSessionRouting, HelperWithoutCapabilitiesIsAskedAgainOnlyAfterTheProbeInterval) {
  platform::ManualClock clock;
  auto helper = session("none", false, clock);
  ASSERT_TRUE(send(*helper, requestOf("desk")).value());
  EXPECT_EQ(takeLog(), (Lines{"start one-shot", "one-shot hello", "start one-shot", "one-shot desk"}));

  clock.advance(seconds(29));
  ASSERT_TRUE(send(*helper, requestOf("desk")).value());
  EXPECT_EQ(takeLog(), (Lines{"start one-shot", "one-shot desk"}));

  clock.advance(seconds(1));
  ASSERT_TRUE(send(*helper, requestOf("desk")).value());
  EXPECT_EQ(takeLog(), (Lines{"start one-shot", "one-shot hello", "start one-shot", "one-shot desk"}));
}

TEST_F(HelperSessionRouting, PasswordGoesToTheResidentPowerProcessAfterItsHeader) {
  auto helper = session("", true);
  auto reply = send(*helper, requestOf(std::string(MacPowerContract::write)), "secret\n");
  ASSERT_TRUE(reply && *reply) << messageOf(reply);
  const auto details = detailsOf(*reply);
  EXPECT_EQ(details["mode"], "serve-mac-power");
  EXPECT_EQ(details["operation"], MacPowerContract::write);
  EXPECT_EQ(details["hasPassword"], true);
  EXPECT_EQ(details["password"], "secret");

  // Without a password the header says so and no password line follows.
  auto plain = send(*helper, requestOf(std::string(MacPowerContract::write)));
  ASSERT_TRUE(plain && *plain) << messageOf(plain);
  EXPECT_EQ(detailsOf(*plain)["hasPassword"], false);
  EXPECT_EQ(detailsOf(*plain)["pid"], details["pid"]);
}

TEST_F(HelperSessionRouting, PasswordGoesToAOneShotAuthorisationWithoutThePowerCapability) {
  auto helper = session("persistent-reads-v1", true);
  const std::string longest = std::string(4'095, 'p') + "\n";
  auto reply = send(*helper, requestOf(std::string(MacPowerContract::write)), longest);
  ASSERT_TRUE(reply && *reply) << messageOf(reply);
  EXPECT_EQ(detailsOf(*reply)["mode"], "mac-power-auth");
  EXPECT_EQ(detailsOf(*reply)["password"], longest.substr(0, 4'095));
  EXPECT_EQ(takeLog(), (Lines{"start one-shot", "one-shot hello", "start mac-power-auth",
                              "mac-power-auth setMacPowerSetting"}));
}

TEST_F(HelperSessionRouting, RefusesPasswordsOfTheWrongFormOrInTheWrongPlace) {
  const std::string write(MacPowerContract::write);
  struct Case {
    bool power;
    std::string operation;
    std::string password;
    std::string message;
  };
  const std::string invalid = "유효하지 않은 인증 요청입니다.";
  const std::string unsupported = "지원하지 않는 인증 요청입니다.";
  const std::vector<Case> cases = {
      {true, write, std::string(4'096, 'p') + "\n", invalid},
      {true, write, "", invalid},
      {true, write, "a\nb\n", invalid},
      {true, write, "no line end", invalid},
      {true, "desk", "secret\n", unsupported},
      {false, write, "secret\n", unsupported},
  };
  for (const auto& c : cases) {
    auto helper = session("", c.power);
    auto reply = send(*helper, requestOf(c.operation), c.password);
    EXPECT_EQ(messageOf(reply), c.message) << c.operation << " with " << c.password.size() << " bytes";
  }
  EXPECT_EQ(takeLog(), Lines{}) << "a refused request must start no helper";
}

TEST_F(HelperSessionRouting, RefusalsFailOrdinaryRequestsButReachThePowerCaller) {
  auto ordinary = session();
  EXPECT_EQ(messageOf(send(*ordinary, requestOf("desk", "fail"))), "도우미 요청 실패");
  EXPECT_EQ(messageOf(send(*ordinary, requestOf("applyLocal", "fail:배치를 적용하지 못했습니다."))),
            "배치를 적용하지 못했습니다.");

  auto power = session("", true);
  auto refused = send(*power, requestOf(std::string(MacPowerContract::write), "fail"));
  ASSERT_TRUE(refused && *refused) << messageOf(refused);
  EXPECT_FALSE((*refused)->ok);
  EXPECT_FALSE((*refused)->error);
}

TEST_F(HelperSessionRouting, AFailedRequestEndsTheResidentChildAndProbesAgain) {
  auto helper = session();
  auto first = send(*helper, requestOf("desk"));
  ASSERT_TRUE(first && *first) << messageOf(first);
  const pid_t child = detailsOf(*first)["pid"].get<pid_t>();
  takeLog();

  // A refusal is a failure of the exchange: the next read costs a new probe
  // and a new resident child.
  EXPECT_EQ(messageOf(send(*helper, requestOf("desk", "fail"))), "도우미 요청 실패");
  EXPECT_TRUE(waitForExit(child));
  auto after = send(*helper, requestOf("desk"));
  ASSERT_TRUE(after && *after) << messageOf(after);
  EXPECT_NE(detailsOf(*after)["pid"], child);
  EXPECT_EQ(takeLog(), (Lines{"serve-reads desk", "start one-shot", "one-shot hello", "start serve-reads",
                              "serve-reads desk"}));
}

TEST_F(HelperSessionRouting, AKilledResidentChildFailsOneRequestThenIsReplaced) {
  auto helper = session();
  auto first = send(*helper, requestOf("desk"));
  ASSERT_TRUE(first && *first) << messageOf(first);
  const pid_t child = detailsOf(*first)["pid"].get<pid_t>();
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_TRUE(waitForExit(child));

  EXPECT_EQ(messageOf(send(*helper, requestOf("desk"))), "도우미 연결이 끊어졌습니다.");
  auto replaced = send(*helper, requestOf("desk"));
  ASSERT_TRUE(replaced && *replaced) << messageOf(replaced);
  EXPECT_NE(detailsOf(*replaced)["pid"], child);

  // A child that exits on its own in the middle of a request is noticed the
  // same way.
  EXPECT_EQ(messageOf(send(*helper, requestOf("desk", "exit"))), "도우미 연결이 끊어졌습니다.");
}

class HelperSessionLimits : public HelperSessionRouting {};

TEST_F(HelperSessionLimits, RequestsOfOneMebibyteOrMoreAreRefusedBeforeAnyChildStarts) {
  auto helper = session();
  // {"operation":"desk","token":"…"} is 32 bytes around the token.
  const size_t frame = json::encode(requestOf("desk", "")).size();
  auto largest = send(*helper, requestOf("desk", std::string(HelperSession::requestLimit - 1 - frame, 'x')));
  EXPECT_TRUE(largest && *largest) << messageOf(largest);
  takeLog();
  auto tooLarge = send(*helper, requestOf("desk", std::string(HelperSession::requestLimit - frame, 'x')));
  EXPECT_EQ(messageOf(tooLarge), "요청이 너무 큽니다.");
  EXPECT_EQ(takeLog(), Lines{});
}

TEST_F(HelperSessionLimits, RepliesAreAssembledUpToFourMebibytesBeforeTheLineFeed) {
  auto helper = session();
  auto split = send(*helper, requestOf("desk", "split"));
  ASSERT_TRUE(split && *split) << messageOf(split);
  EXPECT_EQ(detailsOf(*split)["operation"], "desk");

  auto exact = send(*helper, requestOf("desk", "exact:" + std::to_string(HelperSession::replyLimit)));
  ASSERT_TRUE(exact && *exact) << messageOf(exact);
  EXPECT_EQ((*exact)->details->size(), HelperSession::replyLimit - 24);

  auto oversize = send(*helper, requestOf("desk", "oversize:" + std::to_string(HelperSession::replyLimit + 1)));
  EXPECT_EQ(messageOf(oversize), "도우미 응답이 너무 큽니다.");
}

TEST_F(HelperSessionLimits, ASilentResidentChildTimesOut) {
  // Time stands still while the session asks what the helper offers and
  // starts its resident child (the one-shot runs follow the session's clock
  // too), then passes quickly.
  SteppingClock clock(seconds(0));
  auto helper = session("", false, clock);
  ASSERT_TRUE(send(*helper, requestOf("desk")).value());
  clock.setStep(seconds(20));
  auto reply = send(*helper, requestOf("desk", "silent"));
  EXPECT_EQ(messageOf(reply), "도우미 응답 시간이 초과되었습니다.");
}

TEST_F(HelperSessionLimits, CloseEndsAWaitingRequestAtOnceAndEveryLaterOne) {
  auto helper = session();
  auto first = send(*helper, requestOf("desk"));
  ASSERT_TRUE(first && *first) << messageOf(first);
  const pid_t child = detailsOf(*first)["pid"].get<pid_t>();

  takeLog();
  std::optional<Expected<RPCResponse, QuorvaneError>> waiting;
  QEventLoop loop;
  auto run = [](HelperSession& helper, auto& waiting, QEventLoop& loop) -> QCoro::Task<> {
    waiting.emplace(co_await helper.request(requestOf("desk", "silent")));
    loop.quit();
  };
  auto task = run(*helper, waiting, loop);

  // Close once the silent request has reached the child, so that the close
  // lands while the session waits for the reply.
  std::chrono::steady_clock::time_point closed;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!logHas("serve-reads desk")) return;
    poll.stop();
    closed = std::chrono::steady_clock::now();
    helper->close();
  });
  poll.start(1);
  QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(messageOf(waiting), "도우미 연결을 종료했습니다.");
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::milliseconds(realTimeLimit(5'000)));

  EXPECT_EQ(messageOf(send(*helper, requestOf("desk"))), "도우미 연결을 종료했습니다.");
  EXPECT_TRUE(waitForExit(child));
}

}  // namespace
}  // namespace tw::testing
