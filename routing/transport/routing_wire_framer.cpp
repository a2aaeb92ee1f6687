#include "routing/transport/routing_wire_framer.hpp"

#include <algorithm>
#include <cstring>

#include "base/json_finite.hpp"

namespace tw {
namespace {

using Case = RoutingTransportError::Case;

// One line without its line feed. The strict reader refuses a member name
// repeated in one object: a checker and a reader that each took another of
// the two values would see two different messages.
Expected<RoutingWireMessage, RoutingTransportError> decodeLine(std::string_view line) {
  const auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return Unexpected{RoutingTransportError(Case::invalidMessage)};
  std::optional<RoutingWireMessage> message;
  try {
    message = RoutingWireMessage::fromJson(*parsed);
  } catch (const json::DecodeError&) {
    return Unexpected{RoutingTransportError(Case::invalidMessage)};
  }
  if (auto valid = message->validate(); !valid) return Unexpected{valid.error()};
  return std::move(*message);
}

}  // namespace

Expected<std::string, RoutingTransportError> RoutingWireFramer::encode(const RoutingWireMessage& message) {
  if (auto valid = message.validate(); !valid) return Unexpected{valid.error()};
  std::string line;
  try {
    const json::Json document = message.toJson();
    if (!json::allNumbersFinite(document)) return Unexpected{RoutingTransportError(Case::invalidMessage)};
    // Control characters inside texts come out escaped, so the line holds no
    // line feed of its own; text that is not UTF-8 cannot be written at all.
    line = document.dump(-1, ' ', false, json::Json::error_handler_t::strict);
  } catch (const json::EncodeError&) {
    return Unexpected{RoutingTransportError(Case::invalidMessage)};
  } catch (const json::Json::exception&) {
    return Unexpected{RoutingTransportError(Case::invalidMessage)};
  }
  if (line.size() > maximumLineBytes) return Unexpected{RoutingTransportError(Case::frameTooLarge)};
  line.push_back('\n');
  return line;
}

Expected<std::vector<RoutingWireMessage>, RoutingTransportError> RoutingWireFramer::append(std::string_view data) {
  std::vector<RoutingWireMessage> messages;
  // Each byte is looked at once: a segment up to the next line feed is
  // copied whole when it fits, and a line is decoded only at its line feed.
  while (!data.empty()) {
    const char* feed = static_cast<const char*>(std::memchr(data.data(), '\n', data.size()));
    const size_t segment = feed ? static_cast<size_t>(feed - data.data()) : data.size();
    const size_t room = maximumLineBytes - pending_.size();
    if (segment > room) {
      pending_.append(data.data(), room);
      return Unexpected{RoutingTransportError(Case::frameTooLarge)};
    }
    pending_.append(data.data(), segment);
    if (!feed) break;
    if (pending_.empty()) return Unexpected{RoutingTransportError(Case::invalidMessage)};
    auto message = decodeLine(pending_);
    if (!message) return Unexpected{message.error()};
    messages.push_back(std::move(*message));
    pending_.clear();
    data.remove_prefix(segment + 1);
  }
  return messages;
}

}  // namespace tw
