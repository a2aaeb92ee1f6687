#include "remote/checks/control_publication_planning.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/uuid_text.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

namespace {

using Value = RemoteJSON::Value;
using Object = RemoteJSON::Object;
using Screens = std::vector<ControlPublicationScreen>;

// What an action's own checks decide: the displays it acts on and the kind
// of change it makes.
struct PlannedTargets {
  std::set<std::string> displays;
  std::string branch;
};
using PlannedOutcome = Expected<PlannedTargets, RemoteError>;

const Value* planMember(const Object& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &found->second;
}

const Object* planObject(const Value* value) {
  return value != nullptr && value->is_object() ? value->get_ptr<const Object*>() : nullptr;
}

const std::string* planText(const Value* value) {
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// The number rule: a JSON number, never a boolean, finite, integral and
// 1 to 4,294,967,295; an integral float such as 1.0 counts.
std::optional<uint32_t> planNumber(const Value* value) {
  if (value == nullptr) return std::nullopt;
  constexpr uint64_t largest = 4'294'967'295;
  if (value->is_number_unsigned()) {
    const auto number = value->get<uint64_t>();
    if (number < 1 || number > largest) return std::nullopt;
    return static_cast<uint32_t>(number);
  }
  if (value->is_number_integer()) {
    const auto number = value->get<int64_t>();
    if (number < 1 || number > static_cast<int64_t>(largest)) return std::nullopt;
    return static_cast<uint32_t>(number);
  }
  if (value->is_number_float()) {
    const auto number = value->get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number || number < 1 || number > double(largest))
      return std::nullopt;
    return static_cast<uint32_t>(number);
  }
  return std::nullopt;
}

// A right angle in degrees, given as any number but a boolean.
bool isPlanDegrees(const Value* value) {
  if (value == nullptr || !value->is_number()) return false;
  const double degrees = value->get<double>();
  return degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270;
}

bool isRightAngle(int64_t degrees) { return degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270; }

// One screen of the owner: its key is the owner's key, "/" and its UUID.
bool isOwnScreen(const ControlPublicationScreen& screen, std::string_view ownerID) {
  return screen.ownerID == ownerID && screen.screenID.size() == ownerID.size() + 1 + screen.displayUUID.size() &&
         screen.screenID.starts_with(ownerID) && screen.screenID[ownerID.size()] == '/' &&
         screen.screenID.ends_with(screen.displayUUID);
}

bool repeatsScreens(const Screens& screens) {
  std::set<std::string_view> ids, uuids;
  for (const auto& screen : screens)
    if (!ids.insert(screen.screenID).second || !uuids.insert(screen.displayUUID).second) return true;
  return false;
}

const ControlPublicationScreen* screenWhere(const Screens& screens, auto&& matches) {
  const auto found = std::find_if(screens.begin(), screens.end(), matches);
  return found == screens.end() ? nullptr : &*found;
}

PlannedOutcome planDisplayChanges(const Object& arguments, const std::set<std::string>& displays) {
  const auto protocolError = [] { return Unexpected{RemoteFailure::protocolError}; };
  const auto forbidden = [] { return Unexpected{RemoteFailure::forbidden}; };

  const Value* changes = planMember(arguments, "changes");
  if (changes == nullptr || !changes->is_array() || changes->empty() || changes->size() > 32) return protocolError();
  std::set<std::string_view> named;
  for (const auto& change : *changes) {
    const std::string* uuid = change.is_object() ? planText(planMember(change.get_ref<const Object&>(), "displayUUID"))
                                                 : nullptr;
    if (uuid == nullptr || !named.insert(*uuid).second) return protocolError();
  }

  static const std::set<std::string_view> keys = {"displayUUID", "modeID", "modeKey", "role", "mirrorSourceUUID"};
  PlannedTargets targets;
  bool setsMode = false, setsRole = false;
  for (const auto& value : *changes) {
    const auto& change = value.get_ref<const Object&>();
    const std::string& uuid = *planText(planMember(change, "displayUUID"));
    if (!displays.contains(uuid)) return forbidden();
    for (const auto& [key, ignored] : change)
      if (!keys.contains(key)) return forbidden();
    const Value* modeID = planMember(change, "modeID");
    const Value* modeKey = planMember(change, "modeKey");
    const Value* role = planMember(change, "role");
    const Value* source = planMember(change, "mirrorSourceUUID");
    if (modeID == nullptr && modeKey == nullptr && role == nullptr) return forbidden();

    targets.displays.insert(uuid);
    if (const std::string* text = planText(source)) targets.displays.insert(*text);

    if (modeID != nullptr && !planNumber(modeID)) return protocolError();
    if (modeKey != nullptr) {
      const std::string* key = planText(modeKey);
      if (key == nullptr || key->empty() || key->size() > 180) return protocolError();
    }
    if (modeID != nullptr || modeKey != nullptr) setsMode = true;

    if (role != nullptr) {
      const std::string* name = planText(role);
      if (name == nullptr || (*name != "main" && *name != "extended" && *name != "mirror")) return protocolError();
      if (*name == "mirror") {
        const std::string* from = planText(source);
        if (from == nullptr || *from == uuid || !displays.contains(*from)) return forbidden();
      } else if (source != nullptr) {
        return protocolError();
      }
      setsRole = true;
    } else if (source != nullptr) {
      return protocolError();
    }
  }
  targets.branch = !setsRole ? "mode" : setsMode ? "modeAndRole" : "role";
  return targets;
}

PlannedOutcome planLayout(const Object& arguments, const Screens& screens, const std::set<std::string>& displays) {
  const Object* positions = planObject(planMember(arguments, "positions"));
  if (positions == nullptr || positions->size() != screens.size()) return Unexpected{RemoteFailure::forbidden};
  for (const auto& [key, value] : *positions) {
    const bool known = screenWhere(screens, [&](const auto& screen) { return screen.screenID == key; }) != nullptr;
    if (!value.is_object() || !known) return Unexpected{RemoteFailure::forbidden};
  }
  return PlannedTargets{displays, "layout"};
}

PlannedOutcome planSize(const Object& arguments, const Screens& screens, std::string branch) {
  const std::string* id = planText(planMember(arguments, "screenID"));
  const auto* screen = id == nullptr ? nullptr
                                     : screenWhere(screens, [&](const auto& each) { return each.screenID == *id; });
  if (screen == nullptr) return Unexpected{RemoteFailure::forbidden};
  return PlannedTargets{{screen->displayUUID}, std::move(branch)};
}

PlannedOutcome planRotation(const Object& arguments, const Screens& screens) {
  const Object* change = planObject(planMember(arguments, "change"));
  const std::string* action = change == nullptr ? nullptr : planText(planMember(*change, "action"));
  if (action == nullptr || (*action != "rotate" && *action != "resetAll")) return Unexpected{RemoteFailure::protocolError};

  if (*action == "resetAll") {
    PlannedTargets targets{{}, "resetAll"};
    for (const auto& screen : screens) {
      if (!screen.rotation || !isRightAngle(*screen.rotation)) return Unexpected{RemoteFailure::indeterminate};
      if (*screen.rotation != 0) targets.displays.insert(screen.displayUUID);
    }
    return targets;
  }

  const std::string* uuid = planText(planMember(*change, "displayUUID"));
  const auto* screen = uuid == nullptr
                           ? nullptr
                           : screenWhere(screens, [&](const auto& each) { return each.displayUUID == *uuid; });
  if (screen == nullptr) return Unexpected{RemoteFailure::forbidden};
  const auto number = planNumber(planMember(*change, "displayID"));
  if (!number || !screen->displayID || *number != *screen->displayID) return Unexpected{RemoteFailure::forbidden};
  if (!isPlanDegrees(planMember(*change, "degrees"))) return Unexpected{RemoteFailure::forbidden};
  return PlannedTargets{{screen->displayUUID}, "rotate"};
}

PlannedOutcome planAgentMode(const std::optional<ControlWorkPublicationBinding>& work,
                             const std::set<std::string>& displays) {
  if (!work) return Unexpected{RemoteFailure::forbidden};
  if (auto checked = work->identity.validate(); !checked) return Unexpected{checked.error()};
  if (!RemoteBytes::uuid(work->expectedAllocationToken)) return Unexpected{RemoteFailure::forbidden};
  const auto& physical = work->identity.physicalDisplayUUIDs;
  if (std::set<std::string>(physical.begin(), physical.end()) != displays) return Unexpected{RemoteFailure::forbidden};
  if (displays.contains(work->identity.expectedWorkUUID)) return Unexpected{RemoteFailure::forbidden};
  PlannedTargets targets{displays, "agentState"};
  targets.displays.insert(work->identity.expectedWorkUUID);
  return targets;
}

Screens sortedByScreenID(Screens screens) {
  std::sort(screens.begin(), screens.end(), [](const auto& a, const auto& b) { return a.screenID < b.screenID; });
  return screens;
}

// A list of screens as the re-check compares them: rotation cleared, in
// ascending order of screen key.
Screens screenIdentities(Screens screens) {
  for (auto& screen : screens) screen.rotation.reset();
  return sortedByScreenID(std::move(screens));
}

}  // namespace

bool ControlPublicationPlanning::requiresApproval(const RemoteCommand& command) {
  const auto& action = command.action;
  if (action == "setDisplay" || ControlPublicationPlan::directGeometryActions().contains(action)) return true;
  if (action == "setRotation") {
    const Object* change = planObject(planMember(command.arguments, "change"));
    const std::string* name = change == nullptr ? nullptr : planText(planMember(*change, "action"));
    return name == nullptr || *name != "saveBaseline";
  }
  if (action == "setAgentMode") return RemoteJSON::boolean(command.arguments, "enabled") == true;
  return false;
}

Expected<std::optional<ControlPublicationPlan>, RemoteError> ControlPublicationPlanning::make(
    const RemoteCommand& command, std::string_view ownerID, const Screens& currentScreens,
    const std::set<std::string>& sharedReads, const std::optional<ControlWorkPublicationBinding>& work) {
  if (!requiresApproval(command)) return std::optional<ControlPublicationPlan>();

  const auto forbidden = [] { return Unexpected{RemoteFailure::forbidden}; };
  if (ownerID.empty() || ownerID.size() > 180) return forbidden();
  if (currentScreens.empty() || currentScreens.size() > 64) return forbidden();
  for (const auto& group : sharedReads)
    if (!ControlSharedGrant::groups().contains(group)) return forbidden();
  for (const auto& screen : currentScreens)
    if (!isOwnScreen(screen, ownerID) || screen.screenID.size() > 180 || !isUuidText(screen.displayUUID))
      return forbidden();
  if (repeatsScreens(currentScreens)) return forbidden();
  std::set<std::string> displays;
  for (const auto& screen : currentScreens) displays.insert(screen.displayUUID);

  const auto& action = command.action;
  const auto& arguments = command.arguments;
  PlannedOutcome targets = action == "setDisplay"          ? planDisplayChanges(arguments, displays)
                           : action == "setLayout"         ? planLayout(arguments, currentScreens, displays)
                           : action == "setTextSize"       ? planSize(arguments, currentScreens, "size")
                           : action == "setIndividualSize" ? planSize(arguments, currentScreens, "individualSize")
                           : action == "setRotation"       ? planRotation(arguments, currentScreens)
                                                           : planAgentMode(work, displays);
  if (!targets) return Unexpected{targets.error()};

  auto digest = commandDigest(command);
  if (!digest) return Unexpected{digest.error()};

  ControlPublicationPlan plan{
      action,
      std::move(targets->branch),
      std::string(ownerID),
      sortedByScreenID(currentScreens),
      {sharedReads.begin(), sharedReads.end()},
      {},
      std::move(*digest),
      {targets->displays.begin(), targets->displays.end()},
      action == "setAgentMode" ? work : std::nullopt,
  };
  for (const auto group : ControlPublicationPlan::geometryEffects()) plan.requiredPublications.emplace_back(group);
  return std::optional<ControlPublicationPlan>(std::move(plan));
}

Expected<void, RemoteError> ControlPublicationPlanning::requireCurrent(const ControlPublicationPlan& plan,
                                                                       std::string_view ownerID,
                                                                       const Screens& currentScreens,
                                                                       const std::optional<std::string>& allocationToken) {
  const auto forbidden = [] { return Unexpected{RemoteFailure::forbidden}; };
  const auto conflict = [] { return Unexpected{RemoteFailure::conflict}; };
  if (ownerID != plan.ownerID) return forbidden();
  for (const auto& screen : currentScreens)
    if (!isOwnScreen(screen, ownerID)) return forbidden();
  if (repeatsScreens(currentScreens)) return forbidden();

  const Screens planned = screenIdentities(plan.screens);
  if (!allocationToken) {
    if (screenIdentities(currentScreens) != planned) return conflict();
    return {};
  }
  if (!plan.work || plan.work->expectedAllocationToken != *allocationToken) return forbidden();
  if (currentScreens.size() != plan.screens.size() + 1) return conflict();
  Screens physical;
  for (const auto& screen : currentScreens)
    if (screen.displayUUID != plan.work->identity.expectedWorkUUID) physical.push_back(screen);
  if (screenIdentities(std::move(physical)) != planned) return conflict();
  return {};
}

Expected<std::string, RemoteError> ControlPublicationPlanning::commandDigest(const RemoteCommand& command) {
  nlohmann::json document = nlohmann::json::object();
  document["action"] = command.action;
  document["arguments"] = command.arguments;
  document["operationId"] = command.operationId ? nlohmann::json(*command.operationId) : nlohmann::json(nullptr);
  auto bytes = RemoteCanonicalJSON::encode(document, RemoteCanonicalJSON::Solidus::escaped);
  if (!bytes) return Unexpected{bytes.error()};
  return RemoteBytes::id({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
}

}  // namespace tw
