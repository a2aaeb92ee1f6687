// The reader of what another Mac sends on a routing link: bytes cut into
// lines, each line read as one message and validated. The first input byte
// chooses where the rest is cut into two calls, as reads of a socket cut it.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "routing/transport/routing_wire_framer.hpp"

namespace {

using tw::RoutingTransportError;
using tw::RoutingWireFramer;
using tw::RoutingWireMessage;

struct Outcome {
  std::vector<RoutingWireMessage> messages;
  std::optional<RoutingTransportError> failure;
  std::string pending;
};

// Feeds `parts` in turn, stopping at the first failure: a framer is never
// used again after one.
Outcome feed(std::initializer_list<std::string_view> parts) {
  RoutingWireFramer framer;
  Outcome outcome;
  for (std::string_view part : parts) {
    auto read = framer.append(part);
    tw::fuzz::require(framer.pending().size() <= RoutingWireFramer::maximumLineBytes,
                      "an unfinished line never holds more than the limit");
    tw::fuzz::require(framer.hasPartialFrame() == !framer.pending().empty(), "a partial frame is a pending byte");
    if (!read) {
      outcome.failure = read.error();
      break;
    }
    for (auto& message : *read) outcome.messages.push_back(std::move(message));
  }
  outcome.pending = framer.pending();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4 * (RoutingWireFramer::maximumLineBytes + 1)) return 0;
  const std::string_view stream = tw::fuzz::textOf(data + 1, size - 1);
  const size_t cut = stream.empty() ? 0 : (size_t(data[0]) * stream.size()) / 255;

  const Outcome whole = feed({stream});
  const Outcome split = feed({stream.substr(0, cut), stream.substr(cut)});
  // Where a stream is cut changes nothing: a failure is the same failure at
  // the same byte, and what a call completes before it is not handed out.
  tw::fuzz::require(whole.failure == split.failure, "a cut stream fails as the whole stream does");
  tw::fuzz::require(whole.pending == split.pending, "a cut stream keeps the same unfinished line");
  if (!whole.failure) {
    tw::fuzz::require(whole.messages == split.messages, "a cut stream gives the same messages");
  }

  for (const RoutingWireMessage& message : split.messages) {
    tw::fuzz::require(message.validate().hasValue(), "every message handed out is valid");
    // Written again, a message may grow past the line limit (an integral
    // coordinate gains ".0", an exponent its sign), and nothing else fails.
    const auto line = RoutingWireFramer::encode(message);
    if (!line) {
      tw::fuzz::require(line.error() == RoutingTransportError(RoutingTransportError::Case::frameTooLarge),
                        "a message handed out can be written again");
      continue;
    }
    RoutingWireFramer again;
    const auto read = again.append(*line);
    tw::fuzz::require(read.hasValue() && read->size() == 1 && read->front() == message,
                      "a message written again reads back the same");
  }
  return 0;
}
