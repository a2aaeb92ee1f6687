#include "platform/sim/security/sim_permissions.hpp"

#include <unistd.h>

#include "platform/sim/state/launch_records.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

bool permissionFlag(const json::Json& entry, const char* member) {
  const auto found = entry.find(member);
  return found != entry.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::optional<ListenAccess> listenAccessNamed(const std::string& name) {
  for (const auto access : {ListenAccess::granted, ListenAccess::denied, ListenAccess::undetermined}) {
    if (listenAccessName(access) == name) return access;
  }
  return std::nullopt;
}

json::Json initialPermissionEntry() {
  return {{"accessibility", false}, {"listenEvent", "undetermined"}, {"postEvent", false}, {"screenCapture", false}};
}

json::Json SimPermissions::entry(const std::string& bundleID) const {
  if (!home_ || !isDocumentEntryKey(bundleID)) return json::Json::object();
  const auto document = readStateFile(home_->path("permissions.json"));
  if (!document) return json::Json::object();  // nothing was ever granted
  const auto found = document->find(bundleID);
  if (found == document->end() || !found->is_object()) return json::Json::object();
  return *found;
}

bool SimPermissions::accessibilityTrusted(const std::string& bundleID, bool prompt) {
  const bool trusted = permissionFlag(entry(bundleID), "accessibility");
  // The system shows its prompt only to an application it does not trust.
  if (prompt && !trusted) {
    recordLaunch(home_, {"permissions.accessibilityPrompt", bundleID, {}, false, false, "done", std::nullopt,
                         ::getpid()});
  }
  return trusted;
}

ListenAccess SimPermissions::listenAccess(const std::string& bundleID) {
  const json::Json granted = entry(bundleID);
  const auto found = granted.find("listenEvent");
  if (found == granted.end() || !found->is_string()) return ListenAccess::undetermined;
  return listenAccessNamed(found->get<std::string>()).value_or(ListenAccess::undetermined);
}

bool SimPermissions::postAccess(const std::string& bundleID) { return permissionFlag(entry(bundleID), "postEvent"); }

bool SimPermissions::screenCapture(const std::string& bundleID) {
  return permissionFlag(entry(bundleID), "screenCapture");
}

bool SimPermissions::requestListen(const std::string& bundleID) {
  const bool granted = listenAccess(bundleID) == ListenAccess::granted;
  recordLaunch(home_, {"permissions.requestListen", bundleID, {}, false, false, granted ? "done" : "refused",
                       std::nullopt, ::getpid()});
  return granted;
}

}  // namespace tw::platform::sim

namespace tw::platform {

Permissions& Permissions::system() {
  static sim::SimPermissions facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
