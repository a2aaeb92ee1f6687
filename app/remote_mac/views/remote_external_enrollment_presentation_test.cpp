#include "app/remote_mac/views/remote_external_enrollment_presentation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_span.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_request.hpp"
#include "app/remote_mac/views/testing_remote_external_enrollment_child.hpp"
#include "remote/enrolment/flow/testing_remote_external_enrollment.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw {
namespace {

namespace protocol = RemoteExternalEnrollmentProtocol;
using Presentation = RemoteExternalEnrollmentPresentation;
using Phase = Presentation::Phase;
using testing::drainMainThread;
using testing::kEnrollmentNow;
using namespace std::chrono_literals;

class RemoteExternalEnrollmentPresentationTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    clock_.setWall(std::chrono::seconds(kEnrollmentNow));
    model_ = std::make_unique<Presentation>(services());
  }

  Presentation::Services services() { return child_.services(clock_); }
  static std::string controllerCard() { return testing::enrollmentControllerCard(); }
  static protocol::Challenge challengeMade(int64_t age = 0) { return testing::enrollmentChallenge(age); }

  // The child answers the begin frame with `challenge`.
  void answerChallenge(const protocol::Challenge& challenge) {
    child_.answer(challenge);
    drain();
  }

  // Begin with a valid card, the child answering at once: phase request.
  protocol::Challenge reachRequest(int64_t age = 0) {
    model_->setCard(QString::fromStdString(controllerCard()));
    model_->begin();
    drain();
    const auto challenge = challengeMade(age);
    answerChallenge(challenge);
    EXPECT_EQ(model_->phase(), Phase::request);
    return challenge;
  }

  // A new model and child, the request handed over.
  protocol::Challenge reachSubmitted(int64_t age = 0) {
    child_.renew();
    model_ = std::make_unique<Presentation>(services());
    const auto challenge = reachRequest(age);
    model_->setRequest(QString::fromStdString(testing::requestFrame(challenge)));
    model_->submit();
    drain();
    return challenge;
  }

  static std::string sealedFor(const protocol::Challenge& challenge, const std::string& requestText) {
    return testing::enrollmentSealed(challenge, requestText);
  }

  static QString text(const char* value) { return QString::fromUtf8(value); }

  ScopedRemoteDeployment deployment_{std::string(testing::kEnrollmentOrigin)};
  testing::FakeEnrollmentChild child_;
  std::vector<std::string>& begins_ = child_.begins;
  std::function<void()>& termination_ = child_.termination;
  std::unique_ptr<Presentation> model_;
};

TEST_F(RemoteExternalEnrollmentPresentationTest, InitialStateAndTheBeginFrameSortedAtEveryDepth) {
  EXPECT_EQ(model_->phase(), Phase::card);
  EXPECT_EQ(model_->caps(), (std::set<std::string>{"status.read"}));
  EXPECT_FALSE(model_->sharedApproval());
  EXPECT_FALSE(model_->working());
  EXPECT_FALSE(model_->message().has_value());

  const auto card = RemotePairingCard::make(testing::enrollmentController(), "controller").value();
  model_->setCard(QString::fromStdString(controllerCard()));
  model_->begin();
  drain();
  ASSERT_EQ(begins_.size(), 1u);
  EXPECT_EQ(begins_[0], "{\"caps\":[\"status.read\"],\"card\":{\"boxKey\":\"" + card.boxKey +
                            "\",\"role\":\"controller\",\"signKey\":\"" + card.signKey +
                            "\",\"version\":\"TWK-PAIR/1\"},\"phase\":\"begin\",\"sharedApproval\":false,\"v\":1}");
  EXPECT_TRUE(model_->working());
  EXPECT_TRUE(model_->attempt().has_value());
  EXPECT_EQ(model_->controllerFingerprint().size(), 43);

  // Ticked in any order, the names go out ascending; a slash stays plain.
  Presentation other(services());
  other.setCapability("settings.write", true);
  other.setCapability("agent.mode", true);
  other.setSharedApproval(true);
  nlohmann::json slashed = card.toJson();
  slashed["version"] = "a/b";
  const std::string frame = other.beginFrame(slashed).value();
  EXPECT_NE(frame.find("\"caps\":[\"agent.mode\",\"settings.write\",\"status.read\"]"), std::string::npos) << frame;
  EXPECT_NE(frame.find("\"version\":\"a/b\""), std::string::npos) << frame;
  EXPECT_NE(frame.find("\"sharedApproval\":true"), std::string::npos) << frame;
}

TEST_F(RemoteExternalEnrollmentPresentationTest, PastedTextBecomesOneFrameLine) {
  const std::string big(16'384, 'a');
  const struct {
    std::string text;
    std::optional<std::string> line;
  } cases[] = {
      {"{}\n", "{}"},
      {" {} ", " {} "},
      {big, big},
      {big + "\n", big},
      {"{}\r\n", std::nullopt},
      {"{\n}", std::nullopt},
      {"{}\n\n", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {big + "a", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto line = Presentation::line(c.text);
    if (c.line) {
      ASSERT_TRUE(line) << c.text.size();
      EXPECT_EQ(*line, *c.line) << c.text.size();
    } else {
      ASSERT_FALSE(line) << c.text.size();
      EXPECT_EQ(line.error().failure(), RemoteFailure::protocolError);
    }
  }
}

TEST_F(RemoteExternalEnrollmentPresentationTest, CardsThatEndTheAttemptBeforeTheChild) {
  const std::string card = controllerCard();
  const std::string hostCard = RemotePairingCard::make(testing::enrollmentController(), "host").value().toJson().dump();
  const struct {
    const char* name;
    std::string card;
    bool fingerprinted;
  } cases[] = {
      {"CR LF", card + "\r\n", false},
      {"inner line break", card.substr(0, 10) + "\n" + card.substr(10), false},
      {"empty", "", false},
      {"16,385 bytes", std::string(16'385, ' '), false},
      {"spaces only", "   ", false},
      {"role host", hostCard, false},
  };
  for (const auto& c : cases) {
    Presentation model(services());
    model.setCard(QString::fromStdString(c.card));
    model.begin();
    drain();
    EXPECT_EQ(model.phase(), Phase::closed) << c.name;
    EXPECT_EQ(model.messageText(), text(Presentation::beginFailed)) << c.name;
    EXPECT_FALSE(model.working()) << c.name;
    EXPECT_TRUE(model.controllerFingerprint().isEmpty()) << c.name;
  }
  EXPECT_TRUE(begins_.empty());

  // One trailing line feed is the paste's own.
  model_->setCard(QString::fromStdString(card + "\n"));
  model_->begin();
  drain();
  EXPECT_EQ(begins_.size(), 1u);
  EXPECT_EQ(model_->phase(), Phase::card);
}

TEST_F(RemoteExternalEnrollmentPresentationTest, GuardedOperationsStartAndNotifyNothing) {
  int notices = 0;
  QObject watcher;  // disconnects before `notices` goes
  QObject::connect(model_.get(), &Presentation::changed, &watcher, [&] { ++notices; });
  model_->submit();
  EXPECT_EQ(notices, 0);

  model_->setCard(QString::fromStdString(controllerCard()));
  model_->begin();
  drain();
  notices = 0;
  model_->begin();  // working
  model_->submit();
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(begins_.size(), 1u);

  answerChallenge(challengeMade());
  ASSERT_EQ(model_->phase(), Phase::request);
  notices = 0;
  model_->begin();  // past the card
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(begins_.size(), 1u);
}

TEST_F(RemoteExternalEnrollmentPresentationTest, AcceptedChallengeShowsItselfAndBoundsTheAttempt) {
  // Made 180 s ago: it expires 120 s after its arrival.
  const double arrival = std::chrono::duration<double>(clock_.uptime()).count();
  const auto challenge = reachRequest(180);
  EXPECT_FALSE(model_->working());
  EXPECT_TRUE(model_->card().isEmpty());
  EXPECT_EQ(model_->challenge().toStdString(), challenge.line().value());
  EXPECT_EQ(model_->hostFingerprint().toStdString(), protocol::fingerprint(challenge.host).value());
  EXPECT_DOUBLE_EQ(model_->challengeDeadline(), arrival + 120);
  EXPECT_TRUE(model_->monitoring());

  advance(119s);
  EXPECT_EQ(model_->phase(), Phase::request);
  advance(1s);
  EXPECT_EQ(model_->phase(), Phase::closed);
  EXPECT_EQ(model_->messageText(), text(Presentation::approvalExpired));
  EXPECT_TRUE(model_->challenge().isEmpty());
  EXPECT_EQ(child_.session->cancels, 1);
  EXPECT_FALSE(model_->monitoring());
}

TEST_F(RemoteExternalEnrollmentPresentationTest, RefusedChallengeOrStartEndsTheBeginStep) {
  // A challenge that has already expired, then a child that cannot start.
  model_->setCard(QString::fromStdString(controllerCard()));
  model_->begin();
  drain();
  answerChallenge(challengeMade(300));
  EXPECT_EQ(model_->phase(), Phase::closed);
  EXPECT_EQ(model_->messageText(), text(Presentation::beginFailed));
  EXPECT_EQ(child_.session->cancels, 1);
  EXPECT_FALSE(model_->working());

  child_.renew();
  Presentation model(services());
  model.setCard(QString::fromStdString(controllerCard()));
  model.begin();
  drain();
  child_.started->give(Unexpected{RemoteError(RemoteFailure::forbidden)});
  drain();
  EXPECT_EQ(model.phase(), Phase::closed);
  EXPECT_EQ(model.messageText(), text(Presentation::beginFailed));
}

TEST_F(RemoteExternalEnrollmentPresentationTest, SealedReplyEndsTheAttemptWell) {
  const auto challenge = reachRequest();
  const std::string request = testing::requestFrame(challenge);
  model_->setRequest(QString::fromStdString(request + "\n"));
  model_->submit();
  drain();
  ASSERT_EQ(child_.session->requests, std::vector<std::string>{request});
  EXPECT_TRUE(model_->working());
  EXPECT_TRUE(model_->submitted());

  const std::string sealed = sealedFor(challenge, request);
  child_.session->sealed->give(sealed);
  drain();
  EXPECT_EQ(model_->phase(), Phase::sealed);
  EXPECT_EQ(model_->sealed().toStdString(), sealed);
  EXPECT_TRUE(model_->request().isEmpty());
  EXPECT_TRUE(model_->challenge().isEmpty());
  EXPECT_FALSE(model_->working());
  EXPECT_FALSE(model_->monitoring());
  EXPECT_TRUE(model_->attempt().has_value());
  EXPECT_FALSE(model_->message().has_value());

  // The child's end afterwards changes nothing; the sheet closing keeps the reply.
  termination_();
  drainMainThread();
  drain();
  EXPECT_EQ(model_->phase(), Phase::sealed);
  EXPECT_EQ(child_.session->cancels, 0);
  model_->cancel();
  EXPECT_EQ(model_->phase(), Phase::closed);
  EXPECT_EQ(model_->sealed().toStdString(), sealed);
  EXPECT_FALSE(model_->message().has_value());
}

TEST_F(RemoteExternalEnrollmentPresentationTest, SubmitFailuresEndTheWholeAttempt) {
  const struct {
    const char* name;
    bool typo;
    std::optional<RemoteFailure> childFailure;
    bool wrongSealed;
  } cases[] = {
      {"typing error", true, std::nullopt, false},
      {"child refused", false, RemoteFailure::forbidden, false},
      {"sealed for another request", false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    child_.renew();
    model_ = std::make_unique<Presentation>(services());
    const auto challenge = reachRequest();
    std::string request = testing::requestFrame(challenge);
    if (c.typo) request.insert(5, "x");
    model_->setRequest(QString::fromStdString(request));
    model_->submit();
    drain();
    if (c.childFailure) child_.session->sealed->give(Unexpected{RemoteError(*c.childFailure)});
    if (c.wrongSealed) {
      testing::RequestAsk other;
      other.clientNonce = RemoteBytes::encode(std::vector<uint8_t>(32, 1));
      child_.session->sealed->give(sealedFor(challenge, testing::frameText(testing::requestObject(challenge, other))));
    }
    drain();
    EXPECT_EQ(model_->phase(), Phase::closed) << c.name;
    EXPECT_EQ(model_->messageText(), text(Presentation::submitFailed)) << c.name;
    EXPECT_FALSE(model_->working()) << c.name;
    EXPECT_EQ(child_.session->cancels, 1) << c.name;
    EXPECT_TRUE(model_->request().isEmpty()) << c.name;
    EXPECT_FALSE(model_->monitoring()) << c.name;
    // No second try in the same attempt.
    model_->submit();
    drain();
    EXPECT_EQ(child_.session->requests.size(), c.typo ? 0u : 1u) << c.name;
  }
}

TEST_F(RemoteExternalEnrollmentPresentationTest, ChildEndGivesTheMessageOfWhereTheAttemptStood) {
  // While the challenge is shown.
  reachRequest();
  termination_();
  drainMainThread();
  EXPECT_EQ(model_->phase(), Phase::closed);
  EXPECT_EQ(model_->messageText(), text(Presentation::childEnded));

  // After the request was handed over.
  const auto challenge = reachSubmitted();
  termination_();
  drainMainThread();
  EXPECT_EQ(model_->phase(), Phase::closed);
  EXPECT_EQ(model_->messageText(), text(Presentation::submitFailed));
  EXPECT_FALSE(model_->working());
  // The late reply finds the attempt ended.
  child_.session->sealed->give(sealedFor(challenge, testing::requestFrame(challenge)));
  drain();
  EXPECT_EQ(model_->phase(), Phase::closed);
  EXPECT_TRUE(model_->sealed().isEmpty());
}

TEST_F(RemoteExternalEnrollmentPresentationTest, FailingStepAndChildEndRaceEitherWay) {
  for (const bool childFirst : {false, true}) {
    reachSubmitted();
    if (childFirst) {
      termination_();
      drainMainThread();
      child_.session->sealed->give(Unexpected{RemoteError(RemoteFailure::offline)});
    } else {
      child_.session->sealed->give(Unexpected{RemoteError(RemoteFailure::offline)});
      termination_();
      drainMainThread();
    }
    drain();
    EXPECT_EQ(model_->phase(), Phase::closed) << childFirst;
    EXPECT_EQ(model_->messageText(), text(Presentation::submitFailed)) << childFirst;
    EXPECT_FALSE(model_->working()) << childFirst;
  }
  // Before the request: the step's own message or the child's, whichever came first.
  for (const bool childFirst : {false, true}) {
    child_.renew();
    model_ = std::make_unique<Presentation>(services());
    model_->setCard(QString::fromStdString(controllerCard()));
    model_->begin();
    drain();
    if (childFirst) {
      termination_();
      drainMainThread();
      answerChallenge(challengeMade(300));
    } else {
      answerChallenge(challengeMade(300));
      termination_();
      drainMainThread();
    }
    EXPECT_EQ(model_->phase(), Phase::closed) << childFirst;
    EXPECT_EQ(model_->messageText(), text(childFirst ? Presentation::childEnded : Presentation::beginFailed))
        << childFirst;
    EXPECT_FALSE(model_->working()) << childFirst;
  }
}

TEST_F(RemoteExternalEnrollmentPresentationTest, CancelWhileTheBeginStepWaits) {
  model_->setCard(QString::fromStdString(controllerCard()));
  model_->begin();
  drain();
  model_->cancel();
  EXPECT_EQ(model_->phase(), Phase::closed);
  EXPECT_FALSE(model_->working());
  EXPECT_FALSE(model_->attempt().has_value());

  int notices = 0;
  QObject watcher;  // disconnects before `notices` goes
  QObject::connect(model_.get(), &Presentation::changed, &watcher, [&] { ++notices; });
  answerChallenge(challengeMade());
  EXPECT_EQ(child_.session->cancels, 1);  // the late session is stopped
  EXPECT_EQ(notices, 0);
  EXPECT_FALSE(model_->message().has_value());
  EXPECT_TRUE(model_->hostFingerprint().isEmpty());
}

TEST_F(RemoteExternalEnrollmentPresentationTest, SubmittedRequestExpiresWithTheSubmitMessage) {
  // A challenge with 60 s left bounds the request too.
  reachSubmitted(240);
  advance(59s);
  EXPECT_EQ(model_->phase(), Phase::request);
  advance(1s);
  EXPECT_EQ(model_->phase(), Phase::closed);
  EXPECT_EQ(model_->messageText(), text(Presentation::submitFailed));
  EXPECT_FALSE(model_->working());
  EXPECT_EQ(child_.session->cancels, 1);
}

}  // namespace
}  // namespace tw
