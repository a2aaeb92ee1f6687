#include "model/peer.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>

#include <openssl/rand.h>

namespace tw {
namespace {

// A random (version 4) UUID in its canonical upper-case text form.
std::string newUuidText() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the system's secure random generator failed");
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace

Peer::Peer(std::string label, std::string address)
    : id(newUuidText()), label(std::move(label)), address(std::move(address)) {}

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
