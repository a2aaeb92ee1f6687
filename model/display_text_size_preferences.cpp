#include "model/display_text_size_preferences.hpp"

namespace tw {

bool operator==(const DisplayTextSizePreferences& a, const DisplayTextSizePreferences& b) {
  return a.targetMMPerPoint == b.targetMMPerPoint && canonicallyEqual(a.individualDisplayIDs, b.individualDisplayIDs) &&
         canonicallyEqual(a.individualModeKeys, b.individualModeKeys);
}

DisplayTextSizePreferences DisplayTextSizePreferences::fromJson(const json::Json& j) {
  DisplayTextSizePreferences p;
  p.targetMMPerPoint = json::optional<double>(j, "targetMMPerPoint");
  p.individualDisplayIDs = json::optional<CanonicalTextSet>(j, "individualDisplayIDs").value_or(CanonicalTextSet{});
  p.individualModeKeys =
      json::optional<CanonicalTextMap<std::string>>(j, "individualModeKeys").value_or(CanonicalTextMap<std::string>{});
  return p;
}

json::Json DisplayTextSizePreferences::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "targetMMPerPoint", targetMMPerPoint);
  json::put(j, "individualDisplayIDs", individualDisplayIDs);
  json::put(j, "individualModeKeys", individualModeKeys);
  return j;
}

}  // namespace tw
