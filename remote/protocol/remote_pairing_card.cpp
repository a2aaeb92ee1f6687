#include "remote/protocol/remote_pairing_card.hpp"

#include <array>

#include "remote/protocol/remote_json.hpp"
#include "remote/protocol/remote_pin.hpp"

namespace tw {
namespace {

constexpr std::array<std::string_view, 4> kCardKeys{"version", "role", "signKey", "boxKey"};

bool isRole(std::string_view role) { return role == "host" || role == "controller"; }

// The pin a card stands for: its keys, checked as a pin's are.
RemotePin cardPin(const RemotePairingCard& card) {
  return {card.signKey, card.boxKey, {RemoteCapability::statusRead}, std::nullopt};
}

}  // namespace

Expected<RemotePairingCard, RemoteError> RemotePairingCard::make(const RemoteIdentity& identity,
                                                                 std::string_view role) {
  if (!isRole(role)) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  return RemotePairingCard{std::string(currentVersion), std::string(role), identity.signKey(), identity.boxKey()};
}

Expected<RemotePairingCard, RemoteError> RemotePairingCard::decode(std::string_view document,
                                                                   std::string_view expectedRole) {
  auto members = RemoteJSON::object(document, kCardKeys, maximumBytes);
  if (!members) return Unexpected{members.error()};
  RemotePairingCard card;
  for (auto [field, key] : {std::pair{&card.version, "version"}, std::pair{&card.role, "role"},
                            std::pair{&card.signKey, "signKey"}, std::pair{&card.boxKey, "boxKey"}}) {
    const auto& value = members->at(key);
    if (!value.is_string()) return Unexpected{RemoteError(RemoteError::Decoding{std::string(key) + ": expected a string"})};
    *field = value.get<std::string>();
  }
  if (card.version != currentVersion || card.role != expectedRole || !isRole(expectedRole)) {
    return Unexpected{RemoteError(RemoteFailure::forbidden)};
  }
  if (auto checked = cardPin(card).validate(); !checked) return Unexpected{checked.error()};
  return card;
}

std::string RemotePairingCard::id() const { return cardPin(*this).id(); }

json::Json RemotePairingCard::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "version", version);
  json::put(j, "role", role);
  json::put(j, "signKey", signKey);
  json::put(j, "boxKey", boxKey);
  return j;
}

}  // namespace tw
