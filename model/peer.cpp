#include "model/peer.hpp"

#include "platform/runtime/crypto/random.hpp"

namespace tw {

Peer::Peer(std::string label, std::string address)
    : id(platform::crypto::newUuid()), label(std::move(label)), address(std::move(address)) {}

Peer Peer::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "id"), json::required<std::string>(j, "label"),
          json::required<std::string>(j, "address")};
}

json::Json Peer::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "id", id);
  json::put(j, "label", label);
  json::put(j, "address", address);
  return j;
}

}  // namespace tw
