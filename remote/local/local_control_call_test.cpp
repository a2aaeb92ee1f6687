#include <gtest/gtest.h>

#include "platform/runtime/crypto/hmac.hpp"
#include "remote/local/local_control_session.hpp"
#include "remote/local/testing_local_control_session.hpp"
#include "remote/protocol/local_control_error.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class LocalControlCallTest : public LocalControlSessionFixture {
 protected:
  std::string result(int n, std::string_view tool = "a") const {
    return R"({"id":")" + sessionRequestID(n) + R"(","ok":true,"result":{"ran":")" + std::string(tool) + R"("},"v":1})";
  }
};

TEST_F(LocalControlCallTest, FixesTheDeadlinesWhenTheCallStarts) {
  approved();
  const int64_t now = nowMs();
  answer(callRequest(2, "a", Json::object(), 60'000));
  EXPECT_EQ(replyTo(2), result(2));
  ASSERT_EQ(contexts_.size(), 1u);
  const RemoteExecutionContext& context = contexts_[0];
  EXPECT_EQ(context.expiresAt, (now + 25'000) / 1000) << "25 s after receipt";
  ASSERT_TRUE(context.monotonicDeadline);
  EXPECT_DOUBLE_EQ(*context.monotonicDeadline, 25.0);
  EXPECT_EQ(context.peer, session_->peer());
  EXPECT_EQ(context.authorizationID, kSessionAuthorityID);
  EXPECT_EQ(context.localAuthorityID, std::string(kSessionAuthorityID));
  EXPECT_EQ(context.consentGeneration, std::string(kSessionGeneration));
  EXPECT_EQ(context.grantedCaps.size(), std::size(remoteCapabilityNames));
  EXPECT_TRUE(context.controlsApproved);
}

TEST_F(LocalControlCallTest, EndsACallNoLaterThanItsApproval) {
  auto expiring = approval();
  expiring.expires = nowMs() + 3'000;
  approved(expiring);
  answer(callRequest(2, "a", Json::object(), 60'000));
  EXPECT_EQ(replyTo(2), result(2));
  ASSERT_EQ(contexts_.size(), 1u);
  EXPECT_EQ(contexts_[0].expiresAt, *expiring.expires / 1000);
  EXPECT_LE(*contexts_[0].monotonicDeadline, 3.0);
}

TEST_F(LocalControlCallTest, ADeadlineInsideTheCurrentSecondExpiresBeforeAuthorization) {
  approved();
  clock_.advance(100ms);  // x.100 s
  answer(callRequest(2, "a", Json::object(), 400));
  EXPECT_EQ(replyTo(2), sessionErrorReply(sessionRequestID(2), "expired"));
  EXPECT_EQ(authorizations_, 0);
  EXPECT_EQ(executions_, 0);
}

TEST_F(LocalControlCallTest, RecordsAnOperationOnceAcrossConnections) {
  approved();
  auto first = session_;
  const Json args{{"operationId", sessionRequestID(77)}, {"value", 1}};
  answer(callRequest(2, "a", args));
  EXPECT_EQ(replyTo(2), result(2));

  session_ = make();
  approved();
  answer(callRequest(3, "a", args));
  EXPECT_EQ(replyTo(3), sessionErrorReply(sessionRequestID(3), "indeterminate")) << "the same operation";
  answer(callRequest(4, "a", Json{{"operationId", sessionRequestID(77)}, {"value", 2}}));
  EXPECT_EQ(replyTo(4), sessionErrorReply(sessionRequestID(4), "conflict")) << "other arguments";
  answer(callRequest(5, "a", Json{{"operationId", 77}}));
  EXPECT_EQ(replyTo(5), result(5)) << "a number records nothing";
  answer(callRequest(6, "a", Json{{"operationId", "A0000000-0000-4000-8000-000000000077"}}));
  EXPECT_EQ(replyTo(6), sessionErrorReply(sessionRequestID(6), "invalidRequest"));
  EXPECT_EQ(executions_, 2);
}

TEST_F(LocalControlCallTest, LeavesAFailedOperationIndeterminate) {
  approved();
  tool_ = [](const std::string&, const Json&) -> Expected<Json, RemoteError> { return Unexpected{RemoteError(RemoteFailure::unsupported)}; };
  const Json args{{"operationId", sessionRequestID(78)}};
  answer(callRequest(2, "a", args));
  EXPECT_EQ(replyTo(2), sessionErrorReply(sessionRequestID(2), "unsupported"));
  answer(callRequest(3, "a", args));
  EXPECT_EQ(replyTo(3), sessionErrorReply(sessionRequestID(3), "indeterminate"));

  // A completion that cannot be recorded: the store is retired while the tool runs.
  tool_ = [this](const std::string& name, const Json&) -> Expected<Json, RemoteError> {
    (void)RemoteOperationLedger::retire(operationLedgerDirectory());
    return Json{{"ran", name}};
  };
  answer(callRequest(4, "a", Json{{"operationId", sessionRequestID(79)}}));
  EXPECT_EQ(replyTo(4), sessionErrorReply(sessionRequestID(4), "indeterminate"));
  EXPECT_EQ(executions_, 2) << "the tool ran although the reply is indeterminate";
}

TEST_F(LocalControlCallTest, KeysTheOperationDigestWithTheOperationKey) {
  // HMAC-SHA256 with 32 bytes of 0x01 over
  // {"args":{"operationId":"…77","path":"a\/b"},"name":"twk_pin"}.
  const std::vector<uint8_t> pinned = {0xd7, 0x65, 0x45, 0x3b, 0x89, 0xe3, 0xba, 0xed, 0xa8, 0x78, 0x35,
                                       0x1f, 0xff, 0x35, 0xd0, 0x74, 0x3b, 0x62, 0x77, 0xbb, 0x04, 0xf9,
                                       0x40, 0xaf, 0x88, 0x65, 0xdb, 0x7b, 0x1d, 0xf2, 0x20, 0xac};
  ASSERT_TRUE(operations_->reserve(operationPeer(), sessionRequestID(77), pinned));
  approved(approval({"twk_pin"}));
  answer(callRequest(2, "twk_pin", Json{{"operationId", sessionRequestID(77)}, {"path", "a/b"}}));
  EXPECT_EQ(replyTo(2), sessionErrorReply(sessionRequestID(2), "indeterminate")) << "the very same digest";
}

TEST_F(LocalControlCallTest, ASuccessfulLockEndsTheApprovalAndToleratesItsOwnLock) {
  approved(approval({"twk_lock", "a"}));
  holding_ = true;
  answer(callRequest(2, "twk_lock"));
  ASSERT_TRUE(spinUntil([&] { return !held_.empty(); }));
  console_.state = RemoteConsoleScope::State::locked;
  console_.confirmedLock = true;
  session_->checkValidity();
  EXPECT_FALSE(session_->approvedTools().empty()) << "the lock this call made";
  release();
  EXPECT_EQ(replyTo(2), result(2, "twk_lock"));
  EXPECT_EQ(answer(sessionRequest("list", sessionRequestID(3))), sessionErrorReply(sessionRequestID(3), "revoked"));

  session_ = make();
  console_.state = RemoteConsoleScope::State::unlocked;
  console_.confirmedLock = false;
  approved(approval({"twk_lock"}));
  console_.state = RemoteConsoleScope::State::locked;
  console_.confirmedLock = true;
  session_->checkValidity();
  EXPECT_TRUE(session_->approvedTools().empty()) << "the same lock without the call";
}

TEST_F(LocalControlCallTest, ACancelledCallStillSendsOneReplyAndKeepsTheNextOneBusy) {
  approved();
  holding_ = true;
  answer(callRequest(2, "a"));
  ASSERT_TRUE(spinUntil([&] { return !held_.empty(); }));
  EXPECT_EQ(answer(sessionRequest("cancel", sessionRequestID(3), {{"ref", sessionRequestID(2)}})),
            R"({"id":")" + sessionRequestID(3) + R"(","ok":true,"result":{"state":"cancellationRequested"},"v":1})");
  EXPECT_EQ(cleanups_, 1);
  EXPECT_EQ(answer(callRequest(4, "a")), sessionErrorReply(sessionRequestID(4), "busy"));
  release();
  EXPECT_EQ(replyTo(2), sessionErrorReply(sessionRequestID(2), "expired")) << "never the result";
  drain();
  EXPECT_EQ(repliesTo(2), 1u);
  answer(callRequest(5, "a"));
  EXPECT_EQ(replyTo(5), result(5)) << "free again";
}

TEST_F(LocalControlCallTest, ARevokedCallIsAnsweredWithAnErrorAndDrainWaitsForIt) {
  approved();
  holding_ = true;
  answer(callRequest(2, "a"));
  ASSERT_TRUE(spinUntil([&] { return !held_.empty(); }));
  session_->revoke();
  bool drained = false;
  [](std::shared_ptr<LocalControlSession> session, bool& done) -> QCoro::Task<> {
    co_await session->drain();
    done = true;
  }(session_, drained);
  drain();
  EXPECT_FALSE(drained) << "the call still runs";
  release();
  EXPECT_EQ(replyTo(2), sessionErrorReply(sessionRequestID(2), "expired"));
  EXPECT_TRUE(spinUntil([&] { return drained; }));
}

}  // namespace
}  // namespace tw
