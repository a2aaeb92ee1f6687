#include "remote/relay/remote_host_enrollment.hpp"

#include <gtest/gtest.h>

#include <QString>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote/protocol/remote_bytes.hpp"
#include "remote/relay/testing_remote_configuration.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw {
namespace {

constexpr int64_t kEnrollmentNow = 1'750'000'000;

using RelayAnswer = Expected<RemoteJSON::Object, RemoteError>;
using DisableAnswer = Expected<void, RemoteError>;

RemoteJSON::Object enrollmentObject(std::string_view document) { return RemoteJSON::object(document).value(); }

// Effects that answer from a script and write down every call, in order.
struct EnrollmentEffects {
  std::vector<std::string> calls;
  std::vector<RemoteConfiguration> saved;
  std::deque<RelayAnswer> answers;
  std::deque<DisableAnswer> disableAnswers;
  std::optional<RemoteError> saveFailure;

  RemoteHostEnrollment::Request request() {
    return [this](std::string path, RemoteJSON::Object body) -> QCoro::Task<RelayAnswer> {
      calls.push_back(path + " " + RemoteJSON::Value(body).dump());
      RelayAnswer answer = answers.front();
      answers.pop_front();
      co_return answer;
    };
  }
  RemoteHostEnrollment::Save save() {
    return [this](RemoteConfiguration record) -> QCoro::Task<DisableAnswer> {
      calls.push_back(saveCall());
      saved.push_back(record);
      if (saveFailure) co_return Unexpected{*saveFailure};
      co_return DisableAnswer();
    };
  }
  RemoteHostEnrollment::Disable disable() {
    return [this](int64_t generation) -> QCoro::Task<DisableAnswer> {
      calls.push_back(std::to_string(generation));
      DisableAnswer answer = disableAnswers.front();
      disableAnswers.pop_front();
      co_return answer;
    };
  }
  static RemoteHostEnrollment::Now now() {
    return []() -> QCoro::Task<int64_t> { co_return kEnrollmentNow; };
  }
  static std::string saveCall() { return "save"; }
};

// The effects above never suspend, so the operation has ended on return.
template <class T>
T enrollmentResult(QCoro::Task<T> task) {
  std::optional<T> result;
  [](QCoro::Task<T> running, std::optional<T>& into) -> QCoro::Task<> { into.emplace(co_await running); }(
      std::move(task), result);
  EXPECT_TRUE(result.has_value());
  return std::move(*result);
}

std::string statusReply(int64_t generation) {
  return R"({"generation":)" + std::to_string(generation) + R"(,"revoked":false,"expiresAt":null})";
}

std::string enrollReply(int64_t generation) {
  return R"({"credential":")" + testing::hostSecretOf(0x11) + R"(","generation":)" + std::to_string(generation) +
         R"(,"expiresAt":)" + std::to_string(kEnrollmentNow + 86'400) + "}";
}

class RemoteHostEnrollmentPerform : public ::testing::Test {
 protected:
  RemoteHostEnrollmentPerform() {
    configuration_ = testing::configurationOf(5, 6);
    configuration_.nativeToken = testing::nativeTokenOf(0x22);
  }

  Expected<RemoteConfiguration, RemoteError> perform(const RemoteConfiguration& configuration) {
    return enrollmentResult(RemoteHostEnrollment::perform(configuration, effects_.request(), effects_.save(),
                                                          EnrollmentEffects::now()));
  }

  const ScopedRemoteDeployment deployment_{std::string("https://relay.example")};
  RemoteConfiguration configuration_;
  EnrollmentEffects effects_;
};

TEST(RemoteHostEnrollment, GenerationOfTheHostStatus) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases{
      {R"({"generation":0,"revoked":true,"expiresAt":null})", 0},
      {R"({"generation":5.0,"revoked":false,"expiresAt":1700000000})", 5},
      {R"({"generation":9007199254739998,"revoked":false,"expiresAt":null})", 9'007'199'254'739'998},
      {R"({"generation":9007199254739999,"revoked":false,"expiresAt":null})", std::nullopt},
      {R"({"generation":-1,"revoked":false,"expiresAt":null})", std::nullopt},
      {R"({"generation":2.5,"revoked":false,"expiresAt":null})", std::nullopt},
      {R"({"generation":true,"revoked":false,"expiresAt":null})", std::nullopt},
      {R"({"generation":0,"revoked":0,"expiresAt":null})", std::nullopt},
      {R"({"generation":1,"revoked":false,"expiresAt":0})", std::nullopt},
      {R"({"generation":1,"revoked":false,"expiresAt":"1700000000"})", std::nullopt},
      {R"({"generation":1,"revoked":false})", std::nullopt},
      {R"({"generation":1,"revoked":false,"expiresAt":null,"x":1})", std::nullopt},
  };
  for (const auto& [document, expected] : cases) {
    SCOPED_TRACE(document);
    const auto current = RemoteHostEnrollment::generation(enrollmentObject(document));
    if (expected) {
      ASSERT_TRUE(current) << current.error();
      EXPECT_EQ(*current, *expected);
    } else {
      ASSERT_FALSE(current);
      EXPECT_EQ(current.error(), RemoteFailure::protocolError);
    }
  }
}

TEST_F(RemoteHostEnrollmentPerform, SavesTheWriteAheadRecordBeforeEnrollingThenTheEnabledRecord) {
  effects_.answers = {enrollmentObject(statusReply(5)), enrollmentObject(enrollReply(6))};
  const auto enrolled = perform(configuration_);
  ASSERT_TRUE(enrolled) << enrolled.error();
  EXPECT_EQ(effects_.calls, (std::vector<std::string>{"host-status {}", "save",
                                                      R"(host-enroll {"expectedGeneration":5})", "save"}));
  ASSERT_EQ(effects_.saved.size(), 2u);

  const RemoteConfiguration& ahead = effects_.saved[0];
  EXPECT_FALSE(ahead.enabled);
  EXPECT_TRUE(ahead.nativeToken.empty());
  EXPECT_FALSE(ahead.hostCredential);
  EXPECT_EQ(ahead.pendingHostDisable, 6);
  EXPECT_EQ(ahead.pendingEnrollmentBase, 5);
  EXPECT_FALSE(ahead.disableNeedsLogin);

  const RemoteConfiguration& final = effects_.saved[1];
  EXPECT_TRUE(final.enabled);
  EXPECT_TRUE(final.nativeToken.empty());
  EXPECT_EQ(final.hostCredential, (RemoteHostCredential{testing::hostSecretOf(0x11), 6, kEnrollmentNow + 86'400}));
  EXPECT_FALSE(final.pendingHostDisable);
  EXPECT_FALSE(final.pendingEnrollmentBase);
  EXPECT_FALSE(final.disableNeedsLogin);
  EXPECT_EQ(*enrolled, final);
  EXPECT_TRUE(final.validate()) << final.validate().error();

  // Everything else is the given record's; each save names its content anew.
  RemoteConfiguration same = final;
  same.enabled = false;
  same.nativeToken = configuration_.nativeToken;
  same.hostCredential.reset();
  same.revision = configuration_.revision;
  EXPECT_EQ(same, configuration_);
  for (const RemoteConfiguration* record : {&ahead, &final}) {
    EXPECT_TRUE(RemoteBytes::uuid(record->revision)) << record->revision;
    EXPECT_EQ(QString::fromStdString(record->revision).toLower().toStdString(), record->revision);
    EXPECT_NE(record->revision, configuration_.revision);
  }
  EXPECT_NE(ahead.revision, final.revision);
}

TEST_F(RemoteHostEnrollmentPerform, FailuresStopWhereTheyHappen) {
  // A credential for another generation: the write-ahead record stays the last one saved.
  effects_.answers = {enrollmentObject(statusReply(5)), enrollmentObject(enrollReply(7))};
  auto enrolled = perform(configuration_);
  ASSERT_FALSE(enrolled);
  EXPECT_EQ(enrolled.error(), RemoteFailure::conflict);
  ASSERT_EQ(effects_.saved.size(), 1u);
  EXPECT_EQ(effects_.saved.back().pendingHostDisable, 6);

  // A failed relay call after the write-ahead record is passed on.
  effects_ = {};
  effects_.answers = {enrollmentObject(statusReply(5)), Unexpected{RemoteError(RemoteFailure::offline)}};
  enrolled = perform(configuration_);
  ASSERT_FALSE(enrolled);
  EXPECT_EQ(enrolled.error(), RemoteFailure::offline);
  EXPECT_EQ(effects_.saved.size(), 1u);

  // A write-ahead record that cannot be saved: the relay is not asked to enrol.
  effects_ = {};
  effects_.answers = {enrollmentObject(statusReply(5))};
  effects_.saveFailure = RemoteError(RemoteFailure::storage);
  enrolled = perform(configuration_);
  ASSERT_FALSE(enrolled);
  EXPECT_EQ(enrolled.error(), RemoteFailure::storage);
  EXPECT_EQ(effects_.calls, (std::vector<std::string>{"host-status {}", "save"}));
}

TEST_F(RemoteHostEnrollmentPerform, BadRecordsAreRefusedBeforeAnyCall) {
  RemoteConfiguration shortToken = configuration_;
  shortToken.nativeToken = RemoteBytes::encode(std::vector<uint8_t>(31, 0x22));
  RemoteConfiguration noToken = configuration_;
  noToken.nativeToken.clear();
  RemoteConfiguration invalid = configuration_;
  invalid.revision = "not a revision";
  const std::vector<std::pair<RemoteConfiguration, RemoteError>> cases{
      {shortToken, RemoteFailure::protocolError},
      {noToken, RemoteFailure::protocolError},
      {invalid, invalid.validate().error()},
  };
  for (const auto& [record, failure] : cases) {
    const auto enrolled = perform(record);
    ASSERT_FALSE(enrolled);
    EXPECT_EQ(enrolled.error(), failure);
  }
  EXPECT_TRUE(effects_.calls.empty());
}

TEST(RemoteHostEnrollment, DisableGenerationsTable) {
  const RemoteError conflict = RemoteManagementError::generationConflict;
  const RemoteError notFound = RemoteManagementError::notFound;
  const RemoteError revoked = RemoteManagementError::revoked;
  const RemoteError offline = RemoteFailure::offline;
  const DisableAnswer ok;
  struct Case {
    const char* name;
    std::optional<int64_t> pending;
    std::optional<int64_t> base;
    std::vector<DisableAnswer> answers;
    std::vector<std::string> calls;
    Expected<bool, RemoteError> result;
  };
  const Case cases[] = {
      {"nothing pending", std::nullopt, std::nullopt, {}, {}, true},
      {"disabled", 6, 5, {ok}, {"6"}, true},
      {"already revoked", 6, 5, {Unexpected{revoked}}, {"6"}, true},
      {"host unknown", 6, 5, {Unexpected{notFound}}, {"6"}, false},
      {"conflict, base disabled", 6, 5, {Unexpected{conflict}, ok}, {"6", "5"}, false},
      {"conflict, base from the pending one", 6, std::nullopt, {Unexpected{conflict}, ok}, {"6", "5"}, false},
      {"conflict, no base left", 1, std::nullopt, {Unexpected{conflict}}, {"1"}, false},
      {"conflict, base revoked", 6, 5, {Unexpected{conflict}, Unexpected{revoked}}, {"6", "5"}, true},
      {"conflict, base unknown", 6, 5, {Unexpected{conflict}, Unexpected{notFound}}, {"6", "5"}, false},
      {"conflict twice", 6, 5, {Unexpected{conflict}, Unexpected{conflict}}, {"6", "5"}, false},
      {"other failure", 6, 5, {Unexpected{offline}}, {"6"}, Unexpected{offline}},
      {"other failure on the base", 6, 5, {Unexpected{conflict}, Unexpected{offline}}, {"6", "5"}, Unexpected{offline}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoteConfiguration record = testing::configurationOf(5, 6);
    record.pendingHostDisable = c.pending;
    record.pendingEnrollmentBase = c.base;
    EnrollmentEffects effects;
    effects.disableAnswers.assign(c.answers.begin(), c.answers.end());
    const auto result = enrollmentResult(RemoteHostEnrollment::disableGenerations(record, effects.disable()));
    EXPECT_EQ(effects.calls, c.calls);
    ASSERT_EQ(bool(result), bool(c.result));
    if (result) {
      EXPECT_EQ(*result, *c.result);
    } else {
      EXPECT_EQ(result.error(), c.result.error());
    }
  }
}

TEST(RemoteHostEnrollment, RetireRoomTable) {
  const std::string host = testing::identityOf(5, 6).id();
  const RelayAnswer status = enrollmentObject(statusReply(3));
  const RelayAnswer ok = enrollmentObject(R"({"ok":true})");
  const std::string statusCall = "host-status {}";
  const std::string revokeCall = R"(revoke {"deviceId":")" + host + R"("})";
  using Room = RemoteHostEnrollment::RoomState;
  struct Case {
    const char* name;
    std::vector<RelayAnswer> answers;
    size_t calls;
    Expected<Room, RemoteError> result;
  };
  const Case cases[] = {
      {"revoked", {status, ok}, 2, Room::revoked},
      {"unknown at the status", {Unexpected{RemoteError(RemoteManagementError::notFound)}}, 1, Room::absent},
      {"unknown at the revocation", {status, Unexpected{RemoteError(RemoteManagementError::notFound)}}, 2, Room::absent},
      {"revoked before", {status, Unexpected{RemoteError(RemoteManagementError::revoked)}}, 2, Room::revoked},
      {"not acknowledged", {status, enrollmentObject(R"({"ok":1})")}, 2, Unexpected{RemoteError(RemoteFailure::protocolError)}},
      {"malformed status", {enrollmentObject(R"({"generation":1})")}, 1, Unexpected{RemoteError(RemoteFailure::protocolError)}},
      {"offline", {status, Unexpected{RemoteError(RemoteFailure::offline)}}, 2, Unexpected{RemoteError(RemoteFailure::offline)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnrollmentEffects effects;
    effects.answers.assign(c.answers.begin(), c.answers.end());
    const auto result = enrollmentResult(RemoteHostEnrollment::retireRoom(host, effects.request()));
    const std::vector<std::string> allCalls{statusCall, revokeCall};
    EXPECT_EQ(effects.calls, std::vector<std::string>(allCalls.begin(), allCalls.begin() + c.calls));
    ASSERT_EQ(bool(result), bool(c.result));
    if (result) {
      EXPECT_EQ(rawValue(*result), rawValue(*c.result));
    } else {
      EXPECT_EQ(result.error(), c.result.error());
    }
  }
}

}  // namespace
}  // namespace tw
