// Frames made by an implementation independent of ours
// (testdata/make_golden_enrolment.py): both sides must write the same bytes,
// or the signatures and the seal do not hold.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/runtime/files/testing_build_paths.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_challenge.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_pending.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_sealed.hpp"
#include "remote/enrolment/flow/testing_remote_external_enrollment.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {
namespace {

nlohmann::json golden() {
  std::ifstream file(::tw::testing::sourceDirectory() / "remote/enrolment/flow/testdata/golden_enrolment.json");
  EXPECT_TRUE(file) << "golden_enrolment.json";
  std::stringstream contents;
  contents << file.rdbuf();
  return nlohmann::json::parse(contents.str());
}

TEST(RemoteExternalEnrollmentGolden, BothSidesWriteTheSameBytes) {
  const auto vectors = golden();
  const auto text = [&](const char* key) { return vectors.at(key).get<std::string>(); };
  const std::string origin = text("origin");
  const int64_t now = vectors.at("now");
  ScopedRemoteDeployment deployment(origin);
  const auto host = testing::enrollmentHost();
  const auto controller = testing::enrollmentController();
  const auto pin = testing::pinOf(controller, {RemoteCapability::displayRead});

  const auto pending = Pending::make(host, origin, pin, now, 1'000.0, std::vector<uint8_t>(32, 0)).value();
  const Challenge& challenge = pending->challenge();
  EXPECT_EQ(challenge.transcript().value(), text("challengeTranscript"));
  EXPECT_EQ(challenge.hash().value(), text("challengeHash"));
  EXPECT_EQ(fingerprint(challenge.host).value(), text("hostFingerprint"));
  EXPECT_EQ(fingerprint(challenge.controller).value(), text("controllerFingerprint"));

  // Our line is theirs but for the randomised signature, which verifies.
  std::string theirs = text("challenge");
  const std::string theirSig = nlohmann::json::parse(theirs).at("sig");
  theirs.replace(theirs.find(theirSig), theirSig.size(), challenge.signature);
  const std::string line = challenge.line().value();
  EXPECT_EQ(line, theirs);
  EXPECT_TRUE(line.starts_with(R"({"challengeExp":)")) << line;
  EXPECT_NE(line.find(R"("origin":"https://relay.example")"), std::string::npos) << line;
  const auto controllerPeer = Peer::of(pin).value();
  EXPECT_TRUE(parseChallenge(line, origin, controllerPeer, now));
  // Their signature verifies here too.
  EXPECT_TRUE(parseChallenge(text("challenge"), origin, controllerPeer, now));

  const auto request = pending->consume(text("request"), now, 1'000.0);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->transcript().value(), text("requestTranscript"));
  EXPECT_EQ(request->hash().value(), text("requestHash"));

  const std::string response = text("delegateResponse");
  const std::string sealed = request->seal(byteSpan(response), host.agreement(), std::vector<uint8_t>(12, 0)).value();
  EXPECT_EQ(sealed, text("sealed"));
  EXPECT_TRUE(parseSealed(sealed, request->hash().value()));
}

}  // namespace
}  // namespace tw::RemoteExternalEnrollmentProtocol
