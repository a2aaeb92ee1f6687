#include "remote/automation/remote_automation_grant_request.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "remote/protocol/remote_capability.hpp"

namespace tw::RemoteAutomationGrantContract {
namespace {

constexpr std::array<std::string_view, 3> kKeys{"deviceId", "caps", "expiresAt"};
constexpr int64_t kLongestGrant = 86'400;
// Seeing or moving the screen is granted for five minutes at most.
constexpr int64_t kLongestLiveGrant = 300;
constexpr std::array<std::string_view, 2> kLiveCapabilities{"input.control", "screen.view"};
constexpr std::array<std::string_view, 5> kSharedDeskCapabilities{"display.read", "display.write", "settings.read",
                                                                  "settings.write", "agent.mode"};

RemoteError invalid() { return failure("invalidRequest"); }

bool base64urlID(std::string_view text) {
  return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

template <size_t N>
bool holdsAny(std::span<const std::string> names, const std::array<std::string_view, N>& of) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& name) { return std::find(of.begin(), of.end(), name) != of.end(); });
}

}  // namespace

const std::set<std::string, std::less<>>& capabilities() {
  static const std::set<std::string, std::less<>> grantable = [] {
    std::set<std::string, std::less<>> names;
    for (const auto& [capability, name] : remoteCapabilityNames) {
      if (capability != RemoteCapability::filesRead && capability != RemoteCapability::filesWrite) {
        names.emplace(name);
      }
    }
    return names;
  }();
  return grantable;
}

std::optional<int64_t> wholeNumber(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return value.get<int64_t>();
  }
  if (!value.is_number_float()) return std::nullopt;
  const double number = value.get<double>();
  // 2^63 itself is the first double past the range.
  if (!std::isfinite(number) || number != std::trunc(number) || number < -9.223372036854775808e18 ||
      number >= 9.223372036854775808e18) {
    return std::nullopt;
  }
  return static_cast<int64_t>(number);
}

Expected<Request, RemoteError> Request::init(const RemoteJSON::Object& object, int64_t now) {
  // 1. Exactly the three keys.
  const bool exact = object.size() == kKeys.size() &&
                     std::all_of(kKeys.begin(), kKeys.end(), [&](std::string_view key) { return object.contains(key); });
  if (!exact) return Unexpected{invalid()};
  // 2. The device's id.
  const auto& device = object.at("deviceId");
  if (!device.is_string() || !base64urlID(device.get_ref<const std::string&>())) return Unexpected{invalid()};
  // 3. A non-empty set of grantable names.
  const auto& names = object.at("caps");
  if (!names.is_array() || names.empty()) return Unexpected{invalid()};
  std::vector<std::string> caps;
  for (const auto& name : names) {
    if (!name.is_string() || !capabilities().contains(name.get_ref<const std::string&>())) {
      return Unexpected{invalid()};
    }
    caps.push_back(name.get<std::string>());
  }
  std::sort(caps.begin(), caps.end());
  if (std::adjacent_find(caps.begin(), caps.end()) != caps.end()) return Unexpected{invalid()};
  // 4, 5. A whole expiry ahead, within the grant's longest life.
  const auto expiresAt = wholeNumber(object.at("expiresAt"));
  if (!expiresAt || !(now < *expiresAt)) return Unexpected{invalid()};
  const int64_t longest = holdsAny(caps, kLiveCapabilities) ? kLongestLiveGrant : kLongestGrant;
  if (*expiresAt - now > longest) return Unexpected{invalid()};
  // 6.
  return Request(device.get<std::string>(), std::move(caps), *expiresAt);
}

Expected<void, RemoteError> Request::requirePair(const Pins& pins, int64_t now) const {
  const auto pinned = pins.find(deviceID_);
  const bool allowed = now < expiresAt_ && pinned != pins.end() &&
                       std::all_of(caps_.begin(), caps_.end(),
                                   [&](const std::string& name) { return pinned->second.contains(name); });
  if (!allowed) return Unexpected{failure("forbidden")};
  return {};
}

nlohmann::json Request::body() const {
  return nlohmann::json{{"deviceId", deviceID_}, {"caps", caps_}, {"expiresAt", expiresAt_}};
}

bool needsSharedPreparation(std::optional<int64_t> controlVersion, std::span<const std::string> caps) {
  return controlVersion == 1 && holdsAny(caps, kSharedDeskCapabilities);
}

}  // namespace tw::RemoteAutomationGrantContract
