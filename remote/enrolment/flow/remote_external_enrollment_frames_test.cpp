// The four frames as they are read: every parse operation's order of checks
// and failure codes, against frames made as a controller and this Mac make
// them.

#include <gtest/gtest.h>

#include "remote/enrolment/flow/remote_external_enrollment_begin.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_challenge.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_pending.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_request.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_sealed.hpp"
#include "remote/enrolment/flow/testing_remote_external_enrollment.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {
namespace {

using nlohmann::json;
using testing::frameText;
using testing::kEnrollmentNow;
using testing::kEnrollmentOrigin;
using testing::RequestAsk;
using testing::zeroBytesText;

std::string with(json frame, const std::string& key, json value) {
  frame[key] = std::move(value);
  return frameText(frame);
}

std::string without(json frame, const std::string& key) {
  frame.erase(key);
  return frameText(frame);
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class RemoteExternalEnrollmentFrames : public ::testing::Test {
 protected:
  const Challenge& challenge() const { return pending_->challenge(); }
  json challengeObject() const { return json::parse(challenge().line().value()); }

  ScopedRemoteDeployment deployment_{std::string(kEnrollmentOrigin)};
  RemoteIdentity host_ = testing::enrollmentHost();
  RemoteIdentity controller_ = testing::enrollmentController();
  RemotePin pin_ = testing::pinOf(controller_, {RemoteCapability::displayRead});
  Peer controllerPeer_ = Peer::of(pin_).value();
  std::shared_ptr<Pending> pending_ =
      Pending::make(host_, kEnrollmentOrigin, pin_, kEnrollmentNow, 100.0, std::vector<uint8_t>(32, 0)).value();
};

struct Refusal {
  const char* what;
  std::string frame;
  RemoteFailure failure;
};

TEST_F(RemoteExternalEnrollmentFrames, BeginIsReadStrictly) {
  const json base = testing::beginObject({"display.read", "status.read"}, true);
  const auto begin = parseBegin(frameText(base));
  ASSERT_TRUE(begin) << begin.error();
  EXPECT_EQ(begin->card, RemotePairingCard::make(controller_, "controller").value());
  EXPECT_EQ(begin->caps, (std::vector<std::string>{"display.read", "status.read"}));
  EXPECT_TRUE(begin->sharedApproval);

  json hostCard = base["card"];
  hostCard["role"] = "host";
  json longCard = base["card"];
  longCard["signKey"] = std::string(1'100, 'A');
  const std::vector<std::string> fourteen{"agent.mode",    "control.read", "display.read",         "display.write",
                                          "input.control", "notification.dismiss", "power.lock", "power.read",
                                          "power.write",   "screen.view",  "settings.read",        "settings.write",
                                          "status.read",   "zz.extra"};
  const Refusal cases[] = {
      {"v written 1.0", replaced(frameText(base), "\"v\":1", "\"v\":1.0"), RemoteFailure::protocolError},
      {"v as text", with(base, "v", "1"), RemoteFailure::protocolError},
      {"another phase", with(base, "phase", "request"), RemoteFailure::protocolError},
      {"an extra key", with(base, "extra", 1), RemoteFailure::protocolError},
      {"caps not ascending", with(base, "caps", {"status.read", "display.read"}), RemoteFailure::protocolError},
      {"a repeated cap", with(base, "caps", {"display.read", "display.read"}), RemoteFailure::protocolError},
      {"no caps", with(base, "caps", json::array()), RemoteFailure::protocolError},
      {"14 caps", with(base, "caps", fourteen), RemoteFailure::protocolError},
      {"a file capability", with(base, "caps", {"display.read", "files.read"}), RemoteFailure::protocolError},
      {"sharedApproval 1", with(base, "sharedApproval", 1), RemoteFailure::protocolError},
      {"sharedApproval as text", with(base, "sharedApproval", "true"), RemoteFailure::protocolError},
      {"a card of the host role", with(base, "card", hostCard), RemoteFailure::forbidden},
      {"a card above 1,024 bytes", with(base, "card", longCard), RemoteFailure::limited},
  };
  for (const auto& c : cases) {
    const auto refused = parseBegin(c.frame);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.failure) << c.what;
  }
}

TEST_F(RemoteExternalEnrollmentFrames, ChallengeIsReadStrictly) {
  const std::string line = challenge().line().value();
  // Made at this `now`, the expiry is exactly 300 seconds ahead: the far end of the window.
  const auto parsed = parseChallenge(line, kEnrollmentOrigin, controllerPeer_, kEnrollmentNow);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->hash().value(), challenge().hash().value());
  EXPECT_EQ(parsed->signature, challenge().signature);

  const json base = challengeObject();
  json hostWrongId = base["host"];
  hostWrongId["id"] = base["controller"]["id"];
  const auto other = Peer::of(testing::identityOf(9, 10)).value();
  struct Case {
    const char* what;
    std::string frame;
    const Peer* controller;
    int64_t now;
    RemoteFailure failure;
  };
  const Case cases[] = {
      {"challengeExp written 1.7e9", replaced(line, "\"challengeExp\":1700000300", "\"challengeExp\":1.7e9"),
       &controllerPeer_, kEnrollmentNow, RemoteFailure::protocolError},
      {"an extra key", with(base, "extra", 1), &controllerPeer_, kEnrollmentNow, RemoteFailure::protocolError},
      {"no signature", without(base, "sig"), &controllerPeer_, kEnrollmentNow, RemoteFailure::protocolError},
      {"another origin", with(base, "origin", "https://preview.relay.example"), &controllerPeer_, kEnrollmentNow,
       RemoteFailure::protocolError},
      {"an expiry that is now", line, &controllerPeer_, kEnrollmentNow + 300, RemoteFailure::expired},
      {"an expiry 301 s ahead", line, &controllerPeer_, kEnrollmentNow - 1, RemoteFailure::expired},
      {"another controller", line, &other, kEnrollmentNow, RemoteFailure::expired},
      {"a host id of another key", with(base, "host", hostWrongId), &controllerPeer_, kEnrollmentNow,
       RemoteFailure::forbidden},
      {"the controller as host", with(base, "host", base["controller"]), &controllerPeer_, kEnrollmentNow,
       RemoteFailure::forbidden},
      {"a nonce of 31 bytes", with(base, "hostNonce", zeroBytesText(31)), &controllerPeer_, kEnrollmentNow,
       RemoteFailure::protocolError},
      {"another nonce than was signed", with(base, "hostNonce", RemoteBytes::encode(std::vector<uint8_t>(32, 1))),
       &controllerPeer_, kEnrollmentNow, RemoteFailure::forbidden},
      {"a signature of other bytes", with(base, "sig", zeroBytesText(64)), &controllerPeer_, kEnrollmentNow,
       RemoteFailure::forbidden},
  };
  for (const auto& c : cases) {
    const auto refused = parseChallenge(c.frame, kEnrollmentOrigin, *c.controller, c.now);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.failure) << c.what;
  }
}

TEST_F(RemoteExternalEnrollmentFrames, RequestIsReadStrictly) {
  const auto request = parseRequest(testing::requestFrame(challenge()), challenge(), kEnrollmentNow);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->scope, Scope::make({"display.read"}, {"twk_displays"}, {"displays"}).value());
  EXPECT_EQ(request->expiresAt, kEnrollmentNow + 900);

  const RequestAsk input{{"input.control"}, {"twk_pointer_move"}, {"movePointer"}, kEnrollmentNow + 301};
  RequestAsk inputLongest = input;
  inputLongest.delegateExp = kEnrollmentNow + 300;
  EXPECT_TRUE(parseRequest(testing::requestFrame(challenge(), inputLongest), challenge(), kEnrollmentNow));

  const json base = testing::requestObject(challenge(), {});
  RequestAsk hostBox;
  hostBox.recipientPub = host_.boxKey();
  RequestAsk controllerSign;
  controllerSign.recipientPub = controller_.signKey();
  RequestAsk shortNonce;
  shortNonce.clientNonce = zeroBytesText(31);
  RequestAsk inconsistent;
  inconsistent.actions = {"displayModes", "displays"};
  RequestAsk atNow;
  atNow.delegateExp = kEnrollmentNow;
  struct Case {
    const char* what;
    std::string frame;
    int64_t now;
    RemoteFailure failure;
  };
  const Case cases[] = {
      {"v written 1.0", replaced(frameText(base), "\"v\":1", "\"v\":1.0"), kEnrollmentNow,
       RemoteFailure::protocolError},
      {"another challenge's hash", with(base, "challengeHash", zeroBytesText(32)), kEnrollmentNow,
       RemoteFailure::protocolError},
      {"caps that are no texts", with(base, "caps", json::array({1})), kEnrollmentNow, RemoteFailure::protocolError},
      {"after the challenge's expiry", frameText(base), kEnrollmentNow + 300, RemoteFailure::expired},
      {"the host's box key as recipient", testing::requestFrame(challenge(), hostBox), kEnrollmentNow,
       RemoteFailure::forbidden},
      {"the controller's sign key as recipient", testing::requestFrame(challenge(), controllerSign), kEnrollmentNow,
       RemoteFailure::forbidden},
      {"a short client nonce", testing::requestFrame(challenge(), shortNonce), kEnrollmentNow,
       RemoteFailure::protocolError},
      {"an inconsistent scope", testing::requestFrame(challenge(), inconsistent), kEnrollmentNow,
       RemoteFailure::forbidden},
      {"a sensitive scope 301 s ahead", testing::requestFrame(challenge(), input), kEnrollmentNow,
       RemoteFailure::expired},
      {"an expiry that is now", testing::requestFrame(challenge(), atNow), kEnrollmentNow, RemoteFailure::expired},
      {"signed by another key",
       frameText(testing::requestObject(challenge(), {}, testing::identityOf(9, 10))), kEnrollmentNow,
       RemoteFailure::forbidden},
  };
  for (const auto& c : cases) {
    const auto refused = parseRequest(c.frame, challenge(), c.now);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.failure) << c.what;
  }
}

TEST_F(RemoteExternalEnrollmentFrames, SealedIsReadStrictly) {
  const auto request = parseRequest(testing::requestFrame(challenge()), challenge(), kEnrollmentNow).value();
  const std::string response = testing::delegateResponse(request.expiresAt);
  const std::string sealed = request.seal(byteSpan(response), host_.agreement()).value();
  const std::string requestHash = request.hash().value();
  EXPECT_TRUE(parseSealed(sealed, requestHash));
  EXPECT_TRUE(parseSealed(sealed));

  const json base = json::parse(sealed);
  struct Case {
    const char* what;
    std::string frame;
    std::string requestHash;
    RemoteFailure failure;
  };
  const Case cases[] = {
      {"another request's hash", sealed, zeroBytesText(32), RemoteFailure::protocolError},
      {"a ciphertext of 257 bytes", with(base, "ciphertext", zeroBytesText(257)), requestHash, RemoteFailure::limited},
      {"an empty ciphertext", with(base, "ciphertext", ""), requestHash, RemoteFailure::limited},
      {"an iv of 16 bytes", with(base, "iv", zeroBytesText(16)), requestHash, RemoteFailure::protocolError},
      {"a tag of 15 bytes", with(base, "tag", zeroBytesText(15)), requestHash, RemoteFailure::protocolError},
      {"another phase", with(base, "phase", "request"), requestHash, RemoteFailure::protocolError},
  };
  for (const auto& c : cases) {
    const auto refused = parseSealed(c.frame, c.requestHash);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.failure) << c.what;
  }
}

TEST_F(RemoteExternalEnrollmentFrames, SealChecksTheResponseAndTheKey) {
  const auto request = parseRequest(testing::requestFrame(challenge()), challenge(), kEnrollmentNow).value();
  const std::string response = testing::delegateResponse(request.expiresAt);
  const std::vector<uint8_t> iv(12, 0);

  std::string longResponse = response;
  longResponse.insert(longResponse.size() - 1, 257 - longResponse.size(), ' ');
  const std::string noPrefix = frameText({{"credential", "b1." + zeroBytesText(32)}, {"expiresAt", request.expiresAt}});
  const std::string shortCredential =
      frameText({{"credential", "a1." + zeroBytesText(31)}, {"expiresAt", request.expiresAt}});
  const auto notTheHost = testing::identityOf(9, 10);
  struct Case {
    const char* what;
    std::string response;
    const platform::crypto::P256PrivateKey* agreement;
    std::vector<uint8_t> iv;
    RemoteFailure failure;
  };
  const Case cases[] = {
      {"an iv of 16 bytes", response, &host_.agreement(), std::vector<uint8_t>(16, 0), RemoteFailure::protocolError},
      {"a response of 257 bytes", longResponse, &host_.agreement(), iv, RemoteFailure::protocolError},
      {"an expiry a second off", testing::delegateResponse(request.expiresAt - 1), &host_.agreement(), iv,
       RemoteFailure::protocolError},
      {"a credential without a1.", noPrefix, &host_.agreement(), iv, RemoteFailure::protocolError},
      {"a credential of 31 bytes", shortCredential, &host_.agreement(), iv, RemoteFailure::protocolError},
      {"another Mac's key", response, &notTheHost.agreement(), iv, RemoteFailure::forbidden},
  };
  for (const auto& c : cases) {
    const auto refused = request.seal(byteSpan(c.response), *c.agreement, c.iv);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error(), c.failure) << c.what;
  }

  // A fresh nonce for every real seal; a given one gives the same frame.
  const json first = json::parse(request.seal(byteSpan(response), host_.agreement()).value());
  const json second = json::parse(request.seal(byteSpan(response), host_.agreement()).value());
  EXPECT_NE(first["iv"], second["iv"]);
  EXPECT_NE(first["ciphertext"], second["ciphertext"]);
  EXPECT_EQ(request.seal(byteSpan(response), host_.agreement(), iv).value(),
            request.seal(byteSpan(response), host_.agreement(), iv).value());
}

}  // namespace
}  // namespace tw::RemoteExternalEnrollmentProtocol
