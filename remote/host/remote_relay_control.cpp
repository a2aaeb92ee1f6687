#include "remote/host/remote_relay_control.hpp"

#include <initializer_list>

#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {
namespace {

constexpr size_t kRelayEpochBytes = 16;

Unexpected<RemoteError> relayProtocolError() { return Unexpected{RemoteError(RemoteFailure::protocolError)}; }

// Exactly `keys`, every value a string.
bool hasOnlyStrings(const RemoteJSON::Object& object, std::initializer_list<std::string_view> keys) {
  if (object.size() != keys.size()) return false;
  for (const auto key : keys) {
    const auto found = object.find(std::string(key));
    if (found == object.end() || !found->second.is_string()) return false;
  }
  return true;
}

}  // namespace

const std::set<std::string_view>& RemoteRelayControl::relayErrors() {
  static const std::set<std::string_view> codes = {"offline",  "expired", "forbidden",  "replay",
                                                   "protocol", "limited", "unavailable"};
  return codes;
}

Expected<RemoteRelayControl, RemoteError> RemoteRelayControl::parse(std::string_view message) {
  auto object = RemoteJSON::object(message);
  if (!object) return Unexpected{object.error()};
  const auto type = object->find("type");
  if (type == object->end() || !type->second.is_string()) return relayProtocolError();
  const auto& name = type->second.get_ref<const std::string&>();
  const auto text = [&](const char* key) { return object->at(key).get<std::string>(); };

  RemoteRelayControl control;
  if (name == "ready" || name == "peer") {
    if (!hasOnlyStrings(*object, {"type", "deviceId", "epoch"})) return relayProtocolError();
    control.type = name == "ready" ? Type::ready : Type::peer;
    control.deviceId = text("deviceId");
    control.epoch = text("epoch");
    if (auto decoded = RemoteBytes::decode(control.epoch, kRelayEpochBytes); !decoded) {
      return Unexpected{decoded.error()};
    }
  } else if (name == "offline") {
    if (!hasOnlyStrings(*object, {"type", "deviceId"})) return relayProtocolError();
    control.type = Type::offline;
    control.deviceId = text("deviceId");
  } else if (name == "error") {
    if (!hasOnlyStrings(*object, {"type", "error"})) return relayProtocolError();
    control.type = Type::error;
    control.error = text("error");
    if (!relayErrors().contains(control.error)) return relayProtocolError();
  } else {
    return relayProtocolError();
  }
  return control;
}

}  // namespace tw
