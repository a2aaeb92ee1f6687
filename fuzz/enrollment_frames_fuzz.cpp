// The frames of an outside controller's enrolment as this Mac reads them: a
// stream cut into frame lines, each line read as a begin, a challenge (the
// controller's side of the same frames), a request answering this Mac's
// challenge, and a sealed frame. The first input byte chooses where the rest
// is cut into two pieces, as reads of a pipe cut it. A refusal is a value;
// the frames of a stream are the same however it is cut; an accepted
// challenge written again as this Mac writes it reads as the same challenge;
// accepted frames' transcripts hold the values as received.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_begin.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_challenge.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_frame_decoder.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_request.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_sealed.hpp"
#include "remote/enrolment/flow/testing_remote_external_enrollment.hpp"
#include "remote/relay/testing_remote_deployment.hpp"

namespace {

namespace protocol = tw::RemoteExternalEnrollmentProtocol;

// The enrolment of the tests: their relay, this Mac's challenge to their
// controller (with a zero nonce, as the frames of the corpus answer it).
struct Enrolment {
  tw::ScopedRemoteDeployment deployment{std::string(tw::testing::kEnrollmentOrigin)};
  std::shared_ptr<protocol::Pending> pending = tw::testing::enrollmentPending();
  protocol::Peer controller = protocol::Peer::of(tw::testing::enrollmentController()).value();
  std::string requestHash;
};

Enrolment& enrolment() {
  static Enrolment made;
  return made;
}

struct Outcome {
  std::vector<std::string> frames;
  std::optional<tw::RemoteError> failure;
  bool partial = false;
};

Outcome feed(std::initializer_list<std::string_view> parts) {
  protocol::FrameDecoder decoder;
  Outcome outcome;
  for (std::string_view part : parts) {
    auto read = decoder.feed(part);
    if (!read) {
      outcome.failure = read.error();
      break;
    }
    for (auto& frame : *read) outcome.frames.push_back(std::move(frame));
  }
  outcome.partial = decoder.hasPartial();
  return outcome;
}

nlohmann::json transcriptOf(const tw::Expected<std::string, tw::RemoteError>& text) {
  tw::fuzz::require(text.hasValue(), "an accepted frame has a transcript");
  return nlohmann::json::parse(*text);
}

void readFrame(const std::string& line) {
  using tw::fuzz::require;
  Enrolment& own = enrolment();
  const int64_t now = tw::testing::kEnrollmentNow;
  require(line.size() <= protocol::maximum, "no frame past the limit is handed out");

  if (const auto begin = protocol::parseBegin(line)) {
    require(!begin->caps.empty() && std::is_sorted(begin->caps.begin(), begin->caps.end()),
            "a begin asks for capabilities in order");
  }

  if (const auto challenge = protocol::parseChallenge(line, tw::testing::kEnrollmentOrigin, own.controller, now)) {
    const auto written = challenge->line();
    require(written.hasValue(), "an accepted challenge can be written");
    const auto again = protocol::parseChallenge(*written, tw::testing::kEnrollmentOrigin, own.controller, now);
    require(again.hasValue() && transcriptOf(again->transcript()) == transcriptOf(challenge->transcript()) &&
                again->signature == challenge->signature,
            "a written challenge reads as the same challenge");
    const auto elements = transcriptOf(challenge->transcript());
    require(elements.size() == 11 && elements[9] == challenge->hostNonce && elements[10] == challenge->expiresAt,
            "the challenge transcript holds the values as received");
  }

  if (const auto request = protocol::parseRequest(line, own.pending->challenge(), now)) {
    const auto elements = transcriptOf(request->transcript());
    require(elements.size() == 9 && elements[3] == request->clientNonce && elements[4] == request->recipientPub &&
                elements[5] == request->scope.caps() && elements[8] == request->expiresAt,
            "the request transcript holds the values as received");
    own.requestHash = request->hash().value();
  }

  (void)protocol::parseSealed(line);
  if (!own.requestHash.empty()) (void)protocol::parseSealed(line, own.requestHash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4 * (protocol::maximum + 1)) return 0;
  const std::string_view stream = tw::fuzz::textOf(data + 1, size - 1);
  const size_t cut = stream.empty() ? 0 : (size_t(data[0]) * stream.size()) / 255;
  enrolment().requestHash.clear();

  const Outcome whole = feed({stream});
  const Outcome split = feed({stream.substr(0, cut), stream.substr(cut)});
  tw::fuzz::require(whole.failure == split.failure, "a cut stream fails as the whole stream does");
  if (!whole.failure) {
    tw::fuzz::require(whole.frames == split.frames && whole.partial == split.partial,
                      "a cut stream gives the same frames");
  }
  for (const std::string& line : whole.frames) readFrame(line);
  return 0;
}
