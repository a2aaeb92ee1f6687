#include "remote/enrolment/flow/remote_external_enrollment_resolve.hpp"

#include <gtest/gtest.h>

#include "remote/enrolment/flow/testing_remote_external_enrollment.hpp"

namespace tw::RemoteExternalEnrollmentPairing {
namespace {

using testing::kEnrollmentNow;
using Log = std::vector<std::string>;

// Effects that record their names in one log and answer as the test sets
// them up.
class RemoteExternalEnrollmentResolve : public ::testing::Test {
 protected:
  using Begin = RemoteExternalEnrollmentProtocol::Begin;

  Begin begin(std::vector<std::string> caps) const {
    return {RemotePairingCard::make(controller_, "controller").value(), std::move(caps), false};
  }

  Expected<void, RemoteError> step(const std::string& name) { return log_.step(name); }

  ResolveEffects effects() {
    return {
        .current = [this]() -> QCoro::Task<Expected<void, RemoteError>> { co_return step("current"); },
        .requireCheap = [this] { return step("requireCheap"); },
        .approve =
            [this](const RemotePin& pin) {
              approved_ = pin;
              return step("approve");
            },
        .authorize = [this]() -> QCoro::Task<Expected<Authorization, RemoteError>> {
          if (auto done = step("authorize"); !done) co_return Unexpected{done.error()};
          // A copy: QCoro moves from a named value given to co_return.
          co_return Authorization(authorization_);
        },
        .send = [this](std::string path, RemoteJSON::Object body,
                       std::string_view token) -> QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> {
          sent_.push_back({path, nlohmann::json(body), std::string(token)});
          if (auto done = step("send"); !done) co_return Unexpected{done.error()};
          now_ += sendTakes_;
          co_return RemoteJSON::Object(reply_);
        },
        .commit = [this](const RemotePin& pin) -> QCoro::Task<Expected<void, RemoteError>> {
          committed_.push_back(pin);
          co_return step("commit");
        },
        .now = [this] { return now_; },
    };
  }

  Expected<RemotePin, RemoteError> resolveWith(const Begin& frame, std::vector<RemotePin> pins = {}) {
    return testing::finished(resolve(frame, std::move(pins), effects()));
  }

  RemoteIdentity controller_ = testing::enrollmentController();
  int64_t now_ = kEnrollmentNow;
  int64_t sendTakes_ = 0;
  testing::EffectLog log_;
  Authorization authorization_{testing::zeroBytesText(32), kEnrollmentNow + 600};
  RemoteJSON::Object reply_{{"ok", true}, {"deviceId", controller_.id()}};
  std::optional<RemotePin> approved_;
  struct Sent {
    std::string path;
    nlohmann::json body;
    std::string token;
  };
  std::vector<Sent> sent_;
  std::vector<RemotePin> committed_;
};

TEST_F(RemoteExternalEnrollmentResolve, ANewControllerIsApprovedPairedAndCommitted) {
  const auto pin = resolveWith(begin({"display.read", "status.read"}));
  ASSERT_TRUE(pin) << pin.error();
  const RemotePin expected{controller_.signKey(), controller_.boxKey(),
                           {RemoteCapability::displayRead, RemoteCapability::statusRead}, 1};
  EXPECT_EQ(*pin, expected);
  EXPECT_EQ(approved_, expected);
  EXPECT_EQ(committed_, std::vector<RemotePin>{expected});
  EXPECT_EQ(log_.names, (Log{"requireCheap", "current", "requireCheap", "approve", "requireCheap", "current",
                       "requireCheap", "authorize", "requireCheap", "current", "requireCheap", "send",
                       "requireCheap", "current", "requireCheap", "commit", "requireCheap", "current",
                       "requireCheap"}));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].path, "pair");
  EXPECT_EQ(sent_[0].token, authorization_.token);
  EXPECT_EQ(sent_[0].body, (nlohmann::json{{"controllerSignKey", controller_.signKey()},
                                            {"controllerBoxKey", controller_.boxKey()},
                                            {"caps", {"display.read", "status.read"}}}));
}

TEST_F(RemoteExternalEnrollmentResolve, APinnedControllerComesBackWithoutConsentOrRelay) {
  const RemotePin pinned{controller_.signKey(), controller_.boxKey(),
                         {RemoteCapability::displayRead, RemoteCapability::statusRead}, std::nullopt};
  const auto other = testing::pinOf(testing::identityOf(9, 10), {RemoteCapability::statusRead});
  EXPECT_EQ(resolveWith(begin({"status.read"}), {other, pinned}).value(), pinned);
  EXPECT_EQ(log_.names, (Log{"requireCheap", "current", "requireCheap"}));

  log_.names.clear();
  EXPECT_EQ(resolveWith(begin({"input.control", "status.read"}), {pinned}).error(), RemoteFailure::conflict);
  EXPECT_EQ(log_.names, (Log{"requireCheap", "current", "requireCheap"}));
  EXPECT_TRUE(committed_.empty());
}

TEST_F(RemoteExternalEnrollmentResolve, RefusesWhatThePairingCannotTrust) {
  const auto otherId = testing::identityOf(9, 10).id();
  const Authorization good{testing::zeroBytesText(32), kEnrollmentNow + 600};
  struct Case {
    const char* what;
    RemoteJSON::Object reply;
    Authorization authorization;
    std::vector<std::string> caps;
    int64_t sendTakes;
    RemoteFailure failure;
    bool sent;
  };
  const Case cases[] = {
      {"an extra reply key", {{"ok", true}, {"deviceId", controller_.id()}, {"extra", 1}}, good, {"display.read"}, 0,
       RemoteFailure::protocolError, true},
      {"ok as text", {{"ok", "true"}, {"deviceId", controller_.id()}}, good, {"display.read"}, 0,
       RemoteFailure::protocolError, true},
      {"another device", {{"ok", true}, {"deviceId", otherId}}, good, {"display.read"}, 0,
       RemoteFailure::protocolError, true},
      {"a sign-in expired already", reply_, {good.token, kEnrollmentNow}, {"display.read"}, 0, RemoteFailure::expired,
       false},
      {"a token of 31 bytes", reply_, {testing::zeroBytesText(31), kEnrollmentNow + 600}, {"display.read"}, 0,
       RemoteFailure::protocolError, false},
      {"a sign-in that expires during the pairing", reply_, good, {"display.read"}, 600, RemoteFailure::expired,
       true},
      {"no such capability", reply_, good, {"display.read", "no.such"}, 0, RemoteFailure::forbidden, false},
  };
  for (const auto& c : cases) {
    log_.names.clear();
    sent_.clear();
    committed_.clear();
    now_ = kEnrollmentNow;
    reply_ = c.reply;
    authorization_ = c.authorization;
    sendTakes_ = c.sendTakes;
    const auto refused = resolveWith(begin(c.caps));
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.failure) << c.what;
    EXPECT_EQ(sent_.size(), c.sent ? 1u : 0u) << c.what;
    EXPECT_TRUE(committed_.empty()) << c.what;
  }
}

TEST_F(RemoteExternalEnrollmentResolve, AFailingEffectEndsItThere) {
  for (const std::string name : {"current", "requireCheap", "approve", "authorize", "send", "commit"}) {
    log_.names.clear();
    log_.failing = name;
    const auto refused = resolveWith(begin({"display.read"}));
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), RemoteFailure::busy) << name;
    EXPECT_EQ(log_.names.back(), name);
    EXPECT_EQ(std::count(log_.names.begin(), log_.names.end(), name), 1) << name;
  }
}

}  // namespace
}  // namespace tw::RemoteExternalEnrollmentPairing
