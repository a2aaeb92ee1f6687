#include "remote/enrolment/flow/remote_external_enrollment_flow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/runtime/clock/manual_clock.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_sealed.hpp"
#include "remote/enrolment/flow/testing_remote_external_enrollment.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw::RemoteExternalEnrollmentFlow {
namespace {

using namespace std::chrono_literals;
using testing::kEnrollmentNow;
using testing::kEnrollmentOrigin;
using Log = std::vector<std::string>;

constexpr auto kStartUptime = 5'000s;

// Effects that record their names in one log, each running what the test
// asks of it first (move the clock, cancel).
class RemoteExternalEnrollmentFlowTest : public ::testing::Test {
 protected:
  Expected<void, RemoteError> step(const std::string& name) { return log_.step(name); }

  Effects effects() {
    return {
        .current = [this]() -> QCoro::Task<Expected<void, RemoteError>> { co_return step("current"); },
        .requireCheap = [this] { return step("requireCheap"); },
        .resolvePair = [this](const Begin&) -> QCoro::Task<Expected<RemotePin, RemoteError>> {
          if (auto done = step("resolvePair"); !done) co_return Unexpected{done.error()};
          // A copy: QCoro moves from a named value given to co_return.
          co_return RemotePin(pin_);
        },
        .makePending = [this](const RemotePin& pin) -> Expected<std::shared_ptr<Pending>, RemoteError> {
          if (auto done = step("makePending"); !done) return Unexpected{done.error()};
          auto made = Pending::make(host_, kEnrollmentOrigin, pin, clocks_.now(), clocks_.uptime(), std::nullopt,
                                    clocks_.wallTime());
          if (made) pending_ = *made;
          return made;
        },
        .outputChallenge =
            [this](std::string_view line) {
              challengeLine_ = line;
              return step("outputChallenge");
            },
        .readRequest = [this]() -> QCoro::Task<Expected<std::string, RemoteError>> {
          if (auto done = step("readRequest"); !done) co_return Unexpected{done.error()};
          auto ask = ask_;
          ask.delegateExp = clocks_.now() + delegateIn_;
          co_return testing::requestFrame(pending_->challenge(), ask);
        },
        .approve = [this](const Request& request) {
          request_ = request;
          return step("approve");
        },
        .authorize = [this]() -> QCoro::Task<Expected<void, RemoteError>> { co_return step("authorize"); },
        .delegate = [this](const Request& request)
            -> QCoro::Task<Expected<std::shared_ptr<platform::crypto::SecretBytes>, RemoteError>> {
          if (auto done = step("delegate"); !done) co_return Unexpected{done.error()};
          credential_ = std::make_shared<platform::crypto::SecretBytes>(
              byteSpan(testing::delegateResponse(request.expiresAt)));
          co_return std::shared_ptr<platform::crypto::SecretBytes>(credential_);
        },
        .publish = [this](const Request&, std::span<const uint8_t> credential) {
          published_ = std::string(credential.begin(), credential.end());
          return step("publish");
        },
        .outputSealed =
            [this](std::string_view sealed) {
              sealed_ = sealed;
              return step("outputSealed");
            },
    };
  }

  Expected<void, RemoteError> runFlow() {
    return testing::finished(run(begin_, effects(), host_.agreement(), clocks_, context_));
  }

  // The effects only, in the order they ran.
  Log effectsRun() const {
    Log out;
    std::copy_if(log_.names.begin(), log_.names.end(), std::back_inserter(out),
                 [](const std::string& name) { return name != "current" && name != "requireCheap"; });
    return out;
  }

  bool credentialWiped() const {
    return credential_ && std::all_of(credential_->bytes().begin(), credential_->bytes().end(),
                                      [](uint8_t byte) { return byte == 0; });
  }

  bool pendingCancelled() const {
    return pending_ && !pending_->requireDeadline(clocks_.now(), clocks_.uptime()) &&
           clocks_.now() < pending_->challenge().expiresAt && clocks_.uptime() < pending_->deadline();
  }

  void setWallBack(std::chrono::seconds by) { clock_.setWall(clock_.wallNow() - by); }

  ScopedRemoteDeployment deployment_{std::string(kEnrollmentOrigin)};
  platform::ManualClock clock_{std::chrono::seconds(kEnrollmentNow), kStartUptime};
  RemoteExternalEnrollmentClocks clocks_ = RemoteExternalEnrollmentClocks::of(clock_);
  platform::TaskContext context_;
  RemoteIdentity host_ = testing::enrollmentHost();
  RemoteIdentity controller_ = testing::enrollmentController();
  RemotePin pin_{controller_.signKey(), controller_.boxKey(), {RemoteCapability::displayRead}, 1};
  Begin begin_{RemotePairingCard::make(controller_, "controller").value(), {"display.read"}, false};
  testing::RequestAsk ask_;
  int64_t delegateIn_ = 900;
  testing::EffectLog log_;
  std::shared_ptr<Pending> pending_;
  std::optional<Request> request_;
  std::shared_ptr<platform::crypto::SecretBytes> credential_;
  std::string challengeLine_;
  std::string published_;
  std::string sealed_;
};

TEST_F(RemoteExternalEnrollmentFlowTest, RunsEveryEffectBetweenItsChecks) {
  const auto done = runFlow();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(log_.names, (Log{"requireCheap", "current",         "requireCheap", "resolvePair",  "requireCheap",
                       "current",      "requireCheap",    "makePending",  "requireCheap", "outputChallenge",
                       "readRequest",  "requireCheap",    "current",      "requireCheap", "requireCheap",
                       "approve",      "requireCheap",    "current",      "requireCheap", "authorize",
                       "requireCheap", "current",         "requireCheap", "delegate",     "requireCheap",
                       "current",      "requireCheap",    "requireCheap", "publish",      "requireCheap",
                       "outputSealed"}));
  EXPECT_EQ(challengeLine_, pending_->challenge().line().value());
  ASSERT_TRUE(request_);
  EXPECT_EQ(published_, testing::delegateResponse(request_->expiresAt));
  EXPECT_TRUE(RemoteExternalEnrollmentProtocol::parseSealed(sealed_, request_->hash().value())) << sealed_;
  EXPECT_TRUE(credentialWiped());
  EXPECT_TRUE(pendingCancelled());
}

TEST_F(RemoteExternalEnrollmentFlowTest, AFailingEffectEndsTheRunAndCleansUp) {
  const Log all{"resolvePair", "makePending", "outputChallenge", "readRequest", "approve",
                "authorize",   "delegate",    "publish",         "outputSealed"};
  for (const std::string& name : all) {
    SCOPED_TRACE(name);
    log_.names.clear();
    pending_.reset();
    credential_.reset();
    log_.failing = name;
    const auto refused = runFlow();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RemoteFailure::busy);
    const auto ran = effectsRun();
    EXPECT_EQ(ran, Log(all.begin(), std::find(all.begin(), all.end(), name) + 1));
    if (pending_) EXPECT_TRUE(pendingCancelled());
    if (credential_) EXPECT_TRUE(credentialWiped());
  }
  // A delegation recorded stays, and the credential was wiped all the same.
  EXPECT_FALSE(published_.empty());
  EXPECT_TRUE(credentialWiped());
}

TEST_F(RemoteExternalEnrollmentFlowTest, TheRequestMustStayWithinTheBeginFrameAndThePin) {
  struct Case {
    const char* what;
    std::vector<std::string> beginCaps;
    bool sharedApproval;
    RemotePin pin;
    testing::RequestAsk ask;
    bool allowed;
  };
  const auto pinWith = [&](RemoteCapabilitySet caps, std::optional<int64_t> version) {
    return RemotePin{controller_.signKey(), controller_.boxKey(), std::move(caps), version};
  };
  using enum RemoteCapability;
  const testing::RequestAsk both{{"display.read", "status.read"}, {"twk_displays", "twk_status"}, {"displays", "status"}};
  const testing::RequestAsk layout{{"display.read"}, {"twk_layout"}, {"layout"}};
  const testing::RequestAsk setLayout{
      {"display.read", "display.write"}, {"twk_layout", "twk_layout_configure"}, {"layout", "setLayout"}};
  const Case cases[] = {
      {"a capability the begin frame did not name", {"display.read"}, false, pinWith({displayRead, statusRead}, 1),
       both, false},
      {"a capability the pin lacks", {"display.read", "status.read"}, false, pinWith({displayRead}, std::nullopt), both,
       false},
      {"basic actions need neither", {"display.read", "status.read"}, false,
       pinWith({displayRead, statusRead}, std::nullopt), both, true},
      {"a shared-desk action not announced", {"display.read"}, false, pinWith({displayRead}, 1), layout, false},
      {"a shared-desk action announced", {"display.read"}, true, pinWith({displayRead}, 1), layout, true},
      {"extended control without the version", {"display.read", "display.write"}, true,
       pinWith({displayRead, displayWrite}, std::nullopt), setLayout, false},
      {"extended control with version 1", {"display.read", "display.write"}, true,
       pinWith({displayRead, displayWrite}, 1), setLayout, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_.names.clear();
    begin_.caps = c.beginCaps;
    begin_.sharedApproval = c.sharedApproval;
    pin_ = c.pin;
    ask_ = c.ask;
    const auto result = runFlow();
    if (c.allowed) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), RemoteFailure::forbidden);
      EXPECT_EQ(effectsRun().back(), "readRequest");
    }
  }
}

TEST_F(RemoteExternalEnrollmentFlowTest, StopsAtTheEarliestOfItsLimitsWhateverTheWallClockSays) {
  struct Case {
    const char* what;
    std::vector<std::string> caps;
    int64_t delegateIn;
    std::map<std::string, std::function<void()>> during;
    const char* lastEffect;  // nullptr: the run succeeds
  };
  const testing::RequestAsk screen{{"screen.view"},
                                   {"twk_capture", "twk_capture_chunk", "twk_capture_release"},
                                   {"capture", "captureChunk", "releaseCapture"}};
  const Case cases[] = {
      {"a display read for 600 s", {"display.read"}, 600, {}, nullptr},
      {"a screen view for 600 s", {"screen.view"}, 600, {}, "readRequest"},
      // The run's own window: 350 s to pair, the wall clock an hour back, 260 s to sign in.
      {"the run's window",
       {"display.read"},
       900,
       {{"resolvePair", [&] {
          clock_.advance(350s);
          setWallBack(3600s);
        }}, {"authorize", [&] { clock_.advance(260s); }}},
       "authorize"},
      // The challenge's deadline: the wall clock an hour back once it is out.
      {"the challenge's deadline",
       {"display.read"},
       900,
       {{"outputChallenge", [&] { setWallBack(3600s); }}, {"approve", [&] { clock_.advance(301s); }}},
       "approve"},
      // The request's expiry on the uptime: asked for 60 s with the wall clock an hour back,
      // then 61 s pass on the uptime alone.
      {"the request's expiry",
       {"display.read"},
       60,
       {{"readRequest", [&] { setWallBack(3600s); }},
        {"authorize",
         [&] {
           clock_.advance(61s);
           setWallBack(61s);
         }}},
       "authorize"},
      // Set back after the request was taken, the wall clock puts its expiry past the lifetime.
      {"the request's lifetime", {"display.read"}, 900, {{"approve", [&] { setWallBack(3600s); }}}, "approve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_.names.clear();
    clock_.setWall(std::chrono::seconds(kEnrollmentNow));
    begin_.caps = c.caps;
    pin_.caps = c.caps == std::vector<std::string>{"screen.view"} ? RemoteCapabilitySet{RemoteCapability::screenView}
                                                                  : RemoteCapabilitySet{RemoteCapability::displayRead};
    ask_ = c.caps == std::vector<std::string>{"screen.view"} ? screen : testing::RequestAsk{};
    delegateIn_ = c.delegateIn;
    log_.during = c.during;
    const auto result = runFlow();
    if (!c.lastEffect) {
      EXPECT_TRUE(result) << result.error();
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RemoteFailure::expired);
    EXPECT_EQ(effectsRun().back(), c.lastEffect);
  }
}

TEST_F(RemoteExternalEnrollmentFlowTest, ACancelledTaskStopsBeforeItsNextEffect) {
  log_.during["readRequest"] = [&] { context_.cancellation.cancel(); };
  const auto refused = runFlow();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RemoteError(RemoteError::Cancelled{}));
  EXPECT_EQ(log_.names.back(), "readRequest");
  EXPECT_TRUE(pendingCancelled());
}

TEST_F(RemoteExternalEnrollmentFlowTest, TheChallengeTakesNoSecondRequest) {
  std::optional<RemoteError> second;
  log_.during["approve"] = [&] {
    const auto again = pending_->consume(testing::requestFrame(pending_->challenge()), clocks_.now(), clocks_.uptime());
    if (!again) second = again.error();
  };
  EXPECT_TRUE(runFlow());
  EXPECT_EQ(second, RemoteError(RemoteFailure::expired));
}

}  // namespace
}  // namespace tw::RemoteExternalEnrollmentFlow
