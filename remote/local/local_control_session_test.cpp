#include "remote/local/local_control_session.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/runtime/files/atomic_write.hpp"
#include "remote/local/testing_local_control_session.hpp"
#include "remote/protocol/local_control_error.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Json = nlohmann::json;
using State = RemoteConsoleScope::State;

class LocalControlSessionTest : public testing::LocalControlSessionFixture {};

TEST_F(LocalControlSessionTest, AnswersHelloWithTheConnectionIdentifier) {
  const std::string id = sessionRequestID(1);
  const std::string reply = answer(sessionRequest("hello", id));
  const std::string connection = session_->connectionID();
  EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{22}$").match(QString::fromStdString(connection)).hasMatch());
  EXPECT_EQ(reply, R"({"id":")" + id + R"(","ok":true,"result":{"connectionId":")" + connection +
                       R"(","protocol":"TWK-LOCAL/1"},"v":1})");
  EXPECT_EQ(session_->peer().size(), 43u);
}

TEST_F(LocalControlSessionTest, ClosesWithoutAReplyOnAMessageItCannotRead) {
  const std::string id = sessionRequestID(1);
  // A well-formed request one byte over the limit.
  const std::string unpadded = sessionMessage(sessionRequest("hello", id, {{"pad", ""}}));
  const std::string oversized = sessionMessage(sessionRequest("hello", id, {{"pad", std::string(65'537 - unpadded.size(), 'x')}}));
  const std::string hello = R"("id":")" + id + R"(","kind":"hello")";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"an id in upper case", sessionMessage(sessionRequest("hello", "A0000000-0000-4000-8000-000000000001"))},
      {"v as 1.0", "{\"v\":1.0," + hello + "}"},
      {"v as text", "{\"v\":\"1\"," + hello + "}"},
      {"v as 2", "{\"v\":2," + hello + "}"},
      {"no members", "{}"},
      {"an array", "[" + sessionMessage(sessionRequest("hello", id)) + "]"},
      {"65,537 bytes", oversized},
      {"a byte after the object", sessionMessage(sessionRequest("hello", id)) + "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    session_ = make();
    disconnects_ = 0;
    accept(c.text);
    EXPECT_EQ(disconnects_, 1);
    EXPECT_TRUE(sent_.empty());
    EXPECT_FALSE(session_->isConnected());
    accept(sessionMessage(sessionRequest("hello", sessionRequestID(2))));
    EXPECT_TRUE(sent_.empty()) << "nothing is written once closed";
  }
}

TEST_F(LocalControlSessionTest, RefusesMalformedRequestsAndStaysOpen) {
  EXPECT_EQ(answer(sessionRequest("list", sessionRequestID(1))), sessionErrorReply(sessionRequestID(1), "invalidRequest")) << "before hello";
  approved();
  const int64_t now = nowMs();
  struct Case {
    const char* what;
    Json request;
  } cases[] = {
      {"an unknown kind", sessionRequest("shout", sessionRequestID(10))},
      {"list with a name", sessionRequest("list", sessionRequestID(11), {{"name", "a"}})},
      {"a second hello", sessionRequest("hello", sessionRequestID(12))},
      {"a deadline of now", sessionRequest("call", sessionRequestID(13), {{"name", "a"}, {"args", Json::object()}, {"deadlineMs", now}})},
      {"a deadline of 2^53",
       sessionRequest("call", sessionRequestID(14), {{"name", "a"}, {"args", Json::object()}, {"deadlineMs", int64_t{1} << 53}})},
      {"a tool not approved",
       sessionRequest("call", sessionRequestID(15), {{"name", "c"}, {"args", Json::object()}, {"deadlineMs", now + 1000}})},
      {"arguments that are no object",
       sessionRequest("call", sessionRequestID(16), {{"name", "a"}, {"args", Json::array()}, {"deadlineMs", now + 1000}})},
      {"a ref in upper case", sessionRequest("cancel", sessionRequestID(17), {{"ref", "A0000000-0000-4000-8000-000000000001"}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(c.request), sessionErrorReply(c.request["id"], "invalidRequest")) << c.what;
  }
  EXPECT_TRUE(session_->isConnected());
  EXPECT_EQ(disconnects_, 0);
  EXPECT_EQ(validations_, 0);
}

TEST_F(LocalControlSessionTest, LeavesTheIdOfARequestRefusedBeforeItsReservationFree) {
  const std::string id = sessionRequestID(5);
  EXPECT_EQ(answer(sessionRequest("hello", id, {{"extra", 1}})), sessionErrorReply(id, "invalidRequest"));
  EXPECT_NE(answer(sessionRequest("hello", id)).find("\"ok\":true"), std::string::npos);

  const std::string later = sessionRequestID(6);
  EXPECT_EQ(answer(sessionRequest("call", later, {{"name", "a"}, {"args", Json::object()}, {"deadlineMs", nowMs() + 1000}})),
            sessionErrorReply(later, "forbidden"));
  ASSERT_TRUE(approve(approval()));
  EXPECT_NE(answer(sessionRequest("list", later)).find("\"ok\":true"), std::string::npos) << "the refused call's id is free";
}

TEST_F(LocalControlSessionTest, RemembersAtMostSixtyFourIdsBeforeTheApproval) {
  auto reserve = [&](int n) {
    auto result = start(session_->reserveRequest(sessionRequestID(n)));
    EXPECT_TRUE(testing::spinUntil([&] { return result->has_value(); }));
    return result->has_value() && **result ? std::string("ok") : LocalControlSession::code((**result).error());
  };
  for (int n = 1; n <= 64; ++n) ASSERT_EQ(reserve(n), "ok") << n;
  EXPECT_EQ(reserve(65), "invalidRequest");
  EXPECT_EQ(reserve(64), "invalidRequest") << "a repeat";
}

TEST_F(LocalControlSessionTest, RefusesApprovalsItCannotTake) {
  auto refusal = [&](const Expected<void, RemoteError>& result) {
    return result ? std::string("approved") : LocalControlSession::code(result.error());
  };
  EXPECT_EQ(refusal(approve(approval())), "forbidden") << "before hello";
  ASSERT_NE(answer(sessionRequest("hello", sessionRequestID(1))), "");

  auto expired = approval();
  expired.expires = nowMs() - 1;
  EXPECT_EQ(refusal(approve(expired)), "forbidden") << "expires in the past";
  auto other = approval();
  other.scope.epoch = "AAAAAQ.100008";
  EXPECT_EQ(refusal(approve(other)), "forbidden") << "the live console differs in one field";

  ASSERT_EQ(refusal(approve(approval())), "approved");
  EXPECT_EQ(refusal(approve(approval())), "forbidden") << "a grant is installed";
  const std::string during = sessionRequestID(2);
  ASSERT_NE(answer(sessionRequest("list", during)).find("\"ok\":true"), std::string::npos);

  session_->revoke();
  EXPECT_EQ(answer(sessionRequest("list", sessionRequestID(3))), sessionErrorReply(sessionRequestID(3), "revoked"));
  ASSERT_EQ(refusal(approve(approval())), "approved");
  EXPECT_EQ(answer(sessionRequest("list", during)), "") << "an id used before the revoke";
  EXPECT_EQ(disconnects_, 1);
  EXPECT_EQ(refusal(approve(approval())), "forbidden") << "closed";
}

TEST_F(LocalControlSessionTest, ClosesOnTheHelloIdReusedAfterTheApproval) {
  approved();
  EXPECT_EQ(answer(sessionRequest("list", sessionRequestID(1))), "");
  EXPECT_EQ(disconnects_, 1);
  EXPECT_FALSE(session_->isConnected());
  EXPECT_TRUE(session_->approvedTools().empty()) << "the grant goes with it";
}

TEST_F(LocalControlSessionTest, ChecksTheGrantBeforeEveryRequest) {
  EXPECT_NE(answer(sessionRequest("hello", sessionRequestID(1))).find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(answer(sessionRequest("list", sessionRequestID(2))), sessionErrorReply(sessionRequestID(2), "forbidden")) << "never approved";
  ASSERT_TRUE(approve(approval()));
  const int64_t now = nowMs();
  auto call = [&](int n) {
    return sessionRequest("call", sessionRequestID(n), {{"name", "a"}, {"args", Json::object()}, {"deadlineMs", now + 5000}});
  };
  auto cancel = [&](int n) { return sessionRequest("cancel", sessionRequestID(n), {{"ref", sessionRequestID(1)}}); };

  console_.state = State::locked;
  EXPECT_NE(answer(sessionRequest("list", sessionRequestID(3))).find("\"ok\":true"), std::string::npos) << "list judges the approval's console";
  EXPECT_EQ(answer(call(4)), sessionErrorReply(sessionRequestID(4), "permissionRequired"));
  EXPECT_EQ(answer(cancel(5)), sessionErrorReply(sessionRequestID(5), "permissionRequired"));
  console_.state = State::unlocked;

  {
    // Another holder of the consent lock: an approval is in progress.
    const int lock = ::open((control_ + "/remote-local-consent.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    EXPECT_EQ(answer(sessionRequest("list", sessionRequestID(6))), sessionErrorReply(sessionRequestID(6), "revoked"));
    EXPECT_EQ(answer(call(7)), sessionErrorReply(sessionRequestID(7), "revoked"));
    EXPECT_EQ(answer(cancel(8)), sessionErrorReply(sessionRequestID(8), "revoked"));
    ::close(lock);
  }
  EXPECT_NE(answer(sessionRequest("list", sessionRequestID(9))).find("\"ok\":true"), std::string::npos);

  ASSERT_TRUE(platform::writeFileAtomically(authorityFile(), std::string(43, 'B'), 0600));
  EXPECT_EQ(answer(sessionRequest("list", sessionRequestID(10))), sessionErrorReply(sessionRequestID(10), "revoked")) << "another authority tag";
  ASSERT_TRUE(platform::writeFileAtomically(authorityFile(), kSessionTag, 0600));
  ASSERT_TRUE(platform::writeFileAtomically(control_ + "/remote-consent-generation",
                                            "7F1C1E44-3C0B-4B8E-9E22-0C1D2E3F4A5B", 0600));
  EXPECT_EQ(answer(sessionRequest("list", sessionRequestID(11))), sessionErrorReply(sessionRequestID(11), "revoked")) << "a new generation";
}

TEST_F(LocalControlSessionTest, EndsTheGrantAtItsExpiryOnEitherClock) {
  for (const bool wall : {true, false}) {
    SCOPED_TRACE(wall ? "wall clock" : "monotonic clock");
    session_ = make();
    auto expiring = approval();
    expiring.expires = nowMs() + 10'000;
    approved(expiring);
    EXPECT_NE(answer(sessionRequest("list", sessionRequestID(2))).find("\"ok\":true"), std::string::npos);
    const auto before = clock_.wallNow();
    clock_.advance(10s);
    if (!wall) clock_.setWall(before);
    EXPECT_EQ(answer(sessionRequest("list", sessionRequestID(3))), sessionErrorReply(sessionRequestID(3), "expired"));
    clock_.setWall(before);
  }
}

TEST_F(LocalControlSessionTest, ListsTheApprovedToolsAndCancelsNothingThatIsNotRunning) {
  approved();
  const std::string id = sessionRequestID(2);
  EXPECT_EQ(answer(sessionRequest("list", id)),
            R"({"id":")" + id +
                R"(","ok":true,"result":{"expiresAt":null,"tools":[],"unavailableTools":[],"unconfirmedTools":["a","b"]},"v":1})");
  const std::string cancel = sessionRequestID(3);
  EXPECT_EQ(answer(sessionRequest("cancel", cancel, {{"ref", sessionRequestID(4)}})),
            R"({"id":")" + cancel + R"(","ok":true,"result":{"state":"notPending"},"v":1})");
}

TEST_F(LocalControlSessionTest, WritesOnlyRepliesThatFitAndClosesWhenASendFails) {
  approved(approval({std::string(40'000, 'a'), std::string(40'000, 'b')}));
  EXPECT_EQ(answer(sessionRequest("list", sessionRequestID(2))), "") << "longer than 65,536 bytes";
  EXPECT_TRUE(session_->isConnected());

  failSends_ = true;
  accept(sessionMessage(sessionRequest("cancel", sessionRequestID(3), {{"ref", sessionRequestID(4)}})));
  EXPECT_FALSE(session_->isConnected());
  EXPECT_EQ(disconnects_, 1);

  session_ = make();
  failSends_ = false;
  connected_ = false;
  EXPECT_EQ(answer(sessionRequest("hello", sessionRequestID(1))), "") << "nothing is written once disconnected";
}

TEST_F(LocalControlSessionTest, ChecksValidityRevokesAndClosesOnce) {
  approved();
  session_->checkValidity();
  EXPECT_EQ(session_->approvedTools(), (LocalControlSession::Tools{"a", "b"})) << "nothing changed";
  console_.sessionID = "0A1E4C7B-2D3F-4A5B-8C6D-7E8F9A0B1C2D";
  session_->checkValidity();
  EXPECT_TRUE(session_->approvedTools().empty());
  EXPECT_EQ(cleanups_, 1);

  session_ = make();
  cleanups_ = 0;
  session_->revoke();
  EXPECT_EQ(cleanups_, 1) << "an unapproved session still cleans up";
  session_->close();
  session_->close();
  EXPECT_EQ(disconnects_, 1);
}

TEST(LocalControlSessionCode, TranslatesEveryFailureToItsReplyCode) {
  struct Case {
    RemoteError error;
    const char* code;
  } cases[] = {
      {LocalControlError{"revoked"}, "revoked"},
      {RemoteError::Cancelled{}, "cancelled"},
      {RemoteFailure::sessionChanged, "offline"},
      {RemoteFailure::offline, "offline"},
      {RemoteFailure::protocolError, "invalidRequest"},
      {RemoteFailure::forbidden, "forbidden"},
      {RemoteFailure::expired, "expired"},
      {RemoteFailure::unsupported, "unsupported"},
      {RemoteFailure::authenticationRequired, "permissionRequired"},
      {RemoteFailure::permissionRequired, "permissionRequired"},
      {RemoteFailure::conflict, "conflict"},
      {RemoteFailure::indeterminate, "indeterminate"},
      {RemoteFailure::operationAlreadyCompleted, "indeterminate"},
      {RemoteFailure::busy, "busy"},
      {RemoteFailure::replay, "unavailable"},
      {RemoteFailure::limited, "unavailable"},
      {RemoteFailure::storage, "unavailable"},
      {RemoteError::Platform{"x"}, "unavailable"},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalControlSession::code(c.error), c.code) << c.error;
  EXPECT_EQ(RemoteError(LocalControlError{"revoked"}).code(), "indeterminate") << "never on the remote wire";
}

}  // namespace
}  // namespace tw
