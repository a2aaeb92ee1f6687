#include "app/input/focus_key_mapping_ready.hpp"

namespace tw {

namespace {

// Registry identifiers are unsigned 64-bit numbers, beyond what the shared
// integer coding reads.
std::vector<uint64_t> registryIDsFrom(const json::Json& object) {
  const auto found = object.find("services");
  if (found == object.end()) throw json::DecodeError("services: missing");
  if (!found->is_array()) throw json::DecodeError("services: expected an array");
  std::vector<uint64_t> ids;
  for (const auto& id : *found) {
    if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<int64_t>() >= 0)) {
      throw json::DecodeError("services: expected unsigned integers");
    }
    ids.push_back(id.get<uint64_t>());
  }
  return ids;
}

}  // namespace

FocusKeyMappingReady FocusKeyMappingReady::fromJson(const json::Json& j) {
  return {json::required<bool>(j, "ok"), registryIDsFrom(j), json::optional<std::string>(j, "error")};
}

json::Json FocusKeyMappingReady::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "ok", ok);
  j["services"] = services;
  json::put(j, "error", error);
  return j;
}

}  // namespace tw
