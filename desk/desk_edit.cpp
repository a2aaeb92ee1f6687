#include "desk/desk_edit.hpp"

namespace tw {

bool operator==(const DeskEdit& a, const DeskEdit& b) {
  return a.id == b.id && a.baseRevision == b.baseRevision && a.screens == b.screens &&
         canonicallyEqual(a.aliases, b.aliases) && a.intent == b.intent &&
         a.observationFingerprint == b.observationFingerprint && a.oldPhysicalID == b.oldPhysicalID &&
         a.newPhysicalID == b.newPhysicalID && a.deferredEdits == b.deferredEdits && a.settings == b.settings &&
         a.names == b.names;
}

DeskEdit DeskEdit::fromJson(const json::Json& j) {
  DeskEdit e;
  e.id = json::required<std::string>(j, "id");
  e.baseRevision = json::required<std::string>(j, "baseRevision");
  e.screens = json::required<std::vector<Screen>>(j, "screens");
  e.aliases = json::required<CanonicalTextMap<std::string>>(j, "aliases");
  e.intent = json::optional<std::string>(j, "intent");
  e.observationFingerprint = json::optional<std::string>(j, "observationFingerprint");
  e.oldPhysicalID = json::optional<std::string>(j, "oldPhysicalID");
  e.newPhysicalID = json::optional<std::string>(j, "newPhysicalID");
  e.deferredEdits = json::optional<std::vector<Screen>>(j, "deferredEdits");
  e.settings = json::optional<SharedSettingsEdit>(j, "settings");
  e.names = json::optional<SharedNamesEdit>(j, "names");
  return e;
}

json::Json DeskEdit::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "id", id);
  json::put(j, "baseRevision", baseRevision);
  json::put(j, "screens", screens);
  json::put(j, "aliases", aliases);
  json::put(j, "intent", intent);
  json::put(j, "observationFingerprint", observationFingerprint);
  json::put(j, "oldPhysicalID", oldPhysicalID);
  json::put(j, "newPhysicalID", newPhysicalID);
  json::put(j, "deferredEdits", deferredEdits);
  json::put(j, "settings", settings);
  json::put(j, "names", names);
  return j;
}

}  // namespace tw
