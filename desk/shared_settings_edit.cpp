#include "desk/shared_settings_edit.hpp"

namespace tw {

bool operator==(const SharedSettingsEdit& a, const SharedSettingsEdit& b) {
  return a.base == b.base && a.desired == b.desired && canonicallyEqual(a.roles, b.roles) &&
         canonicallyEqual(a.observations, b.observations) && a.includeSizeChanges == b.includeSizeChanges;
}

SharedSettingsEdit SharedSettingsEdit::fromJson(const json::Json& j) {
  return {
      json::required<DisplayTextSizePreferences>(j, "base"), json::required<DisplayTextSizePreferences>(j, "desired"),
      json::required<CanonicalTextMap<DisplaySettingsChange>>(j, "roles"),
      json::required<CanonicalTextMap<std::string>>(j, "observations"), json::required<bool>(j, "includeSizeChanges")};
}

json::Json SharedSettingsEdit::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "base", base);
  json::put(j, "desired", desired);
  json::put(j, "roles", roles);
  json::put(j, "observations", observations);
  json::put(j, "includeSizeChanges", includeSizeChanges);
  return j;
}

}  // namespace tw
