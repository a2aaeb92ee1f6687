#include "remote/protocol/remote_capability.hpp"

namespace tw {

const std::array<RemoteCapability, 15>& allRemoteCapabilities() {
  static const std::array<RemoteCapability, 15> all = [] {
    std::array<RemoteCapability, 15> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = remoteCapabilityNames[i].first;
    return out;
  }();
  return all;
}

std::string_view rawValue(RemoteCapability capability) {
  return rawValue<RemoteCapability>(remoteCapabilityNames, capability);
}

std::optional<RemoteCapability> remoteCapabilityFromRawValue(std::string_view raw) {
  return fromRawValue<RemoteCapability>(remoteCapabilityNames, raw);
}

namespace json {

RemoteCapabilitySet Coding<RemoteCapabilitySet>::decode(const Json& j) {
  RemoteCapabilitySet out;
  for (const RemoteCapability capability : Coding<std::vector<RemoteCapability>>::decode(j)) out.insert(capability);
  return out;
}

Json Coding<RemoteCapabilitySet>::encode(const RemoteCapabilitySet& values) {
  return Coding<std::vector<RemoteCapability>>::encode({values.begin(), values.end()});
}

}  // namespace json
}  // namespace tw
