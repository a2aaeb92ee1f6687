#include "platform/sim/apps/sim_accessibility.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/sim/apps/sim_apps.hpp"
#include "platform/sim/apps/sim_window_server.hpp"
#include "platform/sim/security/sim_permissions.hpp"
#include "platform/sim/state/announcements.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"
#include "platform/sim/state/typed_value.hpp"

namespace tw::platform::sim {

namespace {

constexpr const char* kSystemWideID = "system-wide";

// The element members that plain attributes read, by attribute name.
struct Member {
  const char* attribute;
  const char* member;
  bool typed = false;
};
constexpr Member kMembers[] = {
    {"AXRole", "role"},
    {"AXSubrole", "subrole"},
    {"AXTitle", "title"},
    {"AXDescription", "description"},
    {"AXIdentifier", "identifier"},
    {"AXEnabled", "enabled"},
    {"AXSelected", "selected"},
    {"AXMenuItemMarkChar", "markChar"},
    {"AXMinimized", "minimized"},
    {"AXValue", "value", true},
};

const Member* memberFor(const std::string& attribute) {
  for (const auto& member : kMembers) {
    if (attribute == member.attribute) return &member;
  }
  return nullptr;
}

double seconds(std::chrono::nanoseconds value) { return static_cast<double>(value.count()) / 1e9; }

bool isHidden(const json::Json& element) { return element.is_object() && element.value("hidden", false) == true; }

// The element `id` within `list` (and below), skipping hidden ones; with its
// holding list.
json::Json* findIn(json::Json& list, const std::string& id, json::Json** holder) {
  if (!list.is_array()) return nullptr;
  for (auto& element : list) {
    if (!element.is_object() || isHidden(element)) continue;
    if (element.value("id", std::string()) == id) {
      if (holder) *holder = &list;
      return &element;
    }
    if (element.contains("children")) {
      if (auto* found = findIn(element["children"], id, holder)) return found;
    }
  }
  return nullptr;
}

// Whether the element exists, hidden ones included (a menu being opened).
json::Json* findAny(json::Json& list, const std::string& id) {
  if (!list.is_array()) return nullptr;
  for (auto& element : list) {
    if (!element.is_object()) continue;
    if (element.value("id", std::string()) == id) return &element;
    if (element.contains("children")) {
      if (auto* found = findAny(element["children"], id)) return found;
    }
  }
  return nullptr;
}

std::vector<AXElement> elementsOf(const json::Json& list, const AXElement& from) {
  std::vector<AXElement> elements;
  if (!list.is_array()) return elements;
  for (const auto& element : list) {
    if (!element.is_object() || isHidden(element) || !element.contains("id")) continue;
    elements.push_back({from.pid, element["id"].get<std::string>(), from.messagingTimeout});
  }
  return elements;
}

AXResult<AXValue> plainAXValue(const json::Json& plain) {
  if (plain.is_boolean()) return AXValue(plain.get<bool>());
  if (plain.is_number_integer()) return AXValue(plain.get<int64_t>());
  if (plain.is_number()) return AXValue(plain.get<double>());
  if (plain.is_string()) return AXValue(plain.get<std::string>());
  return Unexpected{kAXErrorNoValue};
}

json::Json jsonOf(const AXValue& value) {
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  if (const auto* number = std::get_if<int64_t>(&value)) return *number;
  if (const auto* real = std::get_if<double>(&value)) return *real;
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return nullptr;
}

// A status staged for one attribute in an `errors` member, if any.
std::optional<int32_t> stagedError(const json::Json& holder, const std::string& name) {
  const json::Json errors = holder.value("errors", json::Json::object());
  if (!errors.is_object() || !errors.contains(name) || !errors[name].is_number_integer()) return std::nullopt;
  const auto status = errors[name].get<int32_t>();
  return status == 0 ? std::nullopt : std::optional<int32_t>(status);
}

// Applies one effect to the tree; `acting` is the element that caused it.
void applyEffect(const SimHome& home, json::Json& tree, const std::string& acting, const json::Json& effect) {
  const std::string kind = effect.value("kind", std::string("none"));
  if (kind == "loadTree") {
    const std::string name = effect.value("tree", std::string());
    if (!axFacility(name)) return;  // a tree name is a plain file name
    auto loaded = readStateFile(home.path("ax/trees/" + name + ".json"));
    if (!loaded || !loaded->is_object()) return;
    for (const char* member : {"windows", "axWindows", "mainWindow", "focusedWindow"}) {
      if (loaded->contains(member)) {
        tree[member] = (*loaded)[member];
      } else {
        tree.erase(member);
      }
    }
    return;
  }
  const std::string target = effect.value("target", acting);
  json::Json* holder = nullptr;
  json::Json* element = kind == "openMenu" ? findAny(tree["windows"], target) : findIn(tree["windows"], target, &holder);
  if (!element) return;
  if (kind == "toggleMark") {
    const json::Json mark = element->value("markChar", json::Json());
    (*element)["markChar"] = mark.is_string() && !mark.get<std::string>().empty() ? json::Json(nullptr) : "✓";
  } else if (kind == "openMenu") {
    (*element)["hidden"] = false;
  } else if (kind == "closeMenu") {
    (*element)["hidden"] = true;
  } else if (kind == "setMinimized") {
    (*element)["minimized"] = effect.value("value", true);
  } else if (kind == "set") {
    (*element)[effect.value("member", std::string("value"))] = effect.value("value", json::Json());
  } else if (kind == "remove" && holder) {
    for (size_t i = 0; i < holder->size(); ++i) {
      if (&(*holder)[i] == element) {
        holder->erase(i);
        break;
      }
    }
  }
}

// Applies an effect now, or stores it for its due uptime.
void effectOrPending(const SimHome& home, json::Json& tree, const std::string& acting, json::Json effect,
                     double delaySeconds) {
  if (delaySeconds <= 0) {
    applyEffect(home, tree, acting, effect);
    return;
  }
  if (!tree["pending"].is_array()) tree["pending"] = json::Json::array();
  const double due = seconds(SimClock(home).uptime()) + delaySeconds;
  tree["pending"].push_back({{"due", due}, {"element", acting}, {"effect", std::move(effect)}});
}

bool applyDueEffects(const SimHome& home, json::Json& tree) {
  if (!tree.contains("pending") || !tree["pending"].is_array() || tree["pending"].empty()) return false;
  const double now = seconds(SimClock(home).uptime());
  json::Json kept = json::Json::array();
  json::Json due = json::Json::array();
  for (const auto& pending : tree["pending"]) (pending.value("due", 0.0) <= now ? due : kept).push_back(pending);
  if (due.empty()) return false;
  tree["pending"] = std::move(kept);
  for (const auto& pending : due) {
    applyEffect(home, tree, pending.value("element", std::string()), pending.value("effect", json::Json::object()));
  }
  return true;
}

// One access: the tree of the element's application, its due effects
// applied, handed to `body`, which returns a status and says whether it
// changed the tree. The access is logged with that status.
int32_t logAccess(const SimHome& home, const AXElement& element, const char* op, const std::string& name,
                  int32_t status) {
  const json::Json record = {{"at", seconds(SimClock(home).wallNow())},
                             {"pid", element.pid},
                             {"element", element.id.empty() ? std::string("application") : element.id},
                             {"op", op},
                             {"name", name},
                             {"result", status}};
  (void)appendRecord(home, "ax-log.jsonl", record);
  return status;
}

// Where the tree of the process lies: a stub application's, or the windows a
// process of the system published.
std::optional<std::string> facilityOf(const SimHome& home, pid_t pid) {
  if (const auto bundle = foreignBundleOf(home, pid)) return axFacility(*bundle);
  if (publishesWindows(home, pid)) return processWindowsFacility(pid);
  return std::nullopt;
}

template <class Body>
int32_t access(const std::optional<SimHome>& home, const AXElement& element, const char* op, const std::string& name,
               Body body) {
  if (!home) return kAXErrorCannotComplete;
  const auto log = [&](int32_t status) { return logAccess(*home, element, op, name, status); };
  const auto facility = facilityOf(*home, element.pid);
  if (!facility) return log(kAXErrorCannotComplete);

  // The tree is read once under the Mac's lock. A slow application answers
  // after its delay, which passes with the lock released and is followed by a
  // fresh read, so that nothing else waits on it.
  const auto readTree = [&](std::optional<Transaction>& transaction, json::Json& tree) {
    auto begun = Transaction::begin(*home);
    if (!begun) return false;
    transaction.emplace(std::move(*begun));
    tree = json::Json::object();
    if (!transaction->has(*facility)) return true;
    auto read = transaction->read(*facility);
    if (!read) return false;
    tree = **read;
    return true;
  };
  std::optional<Transaction> transaction;
  json::Json tree;
  if (!readTree(transaction, tree)) return log(kAXErrorCannotComplete);
  const double delay = tree.is_object() ? tree.value("messagingDelayMs", 0.0) / 1000.0 : 0.0;
  if (delay > 0) {
    transaction.reset();
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(delay, element.messagingTimeout)));
    if (delay >= element.messagingTimeout) return log(kAXErrorCannotComplete);
    if (!readTree(transaction, tree)) return log(kAXErrorCannotComplete);
  }
  if (!tree.is_object()) tree = json::Json::object();
  if (!tree["windows"].is_array()) tree["windows"] = json::Json::array();
  bool changed = applyDueEffects(*home, tree);
  const int32_t status = body(tree, changed);
  if (changed) {
    auto edited = transaction->edit(*facility);
    if (edited) {
      **edited = std::move(tree);
      (void)transaction->commit();
    }
  }
  return log(status);
}

// The application element's own attributes.
AXResult<AXValue> applicationAttribute(json::Json& tree, const AXElement& app, const std::string& name) {
  if (const auto status = stagedError(tree, name)) return Unexpected{*status};
  if (name == "AXRole") return AXValue(std::string("AXApplication"));
  if (name == "AXChildren") return AXValue(elementsOf(tree["windows"], app));
  if (name == "AXWindows") {
    if (tree.contains("axWindows") && tree["axWindows"].is_array()) {
      std::vector<AXElement> windows;
      for (const auto& id : tree["axWindows"]) {
        if (id.is_string() && findIn(tree["windows"], id.get<std::string>(), nullptr)) {
          windows.push_back({app.pid, id.get<std::string>(), app.messagingTimeout});
        }
      }
      return AXValue(std::move(windows));
    }
    std::vector<AXElement> windows;
    for (const auto& element : tree["windows"]) {
      if (element.is_object() && !isHidden(element) && element.value("role", std::string()) == "AXWindow") {
        windows.push_back({app.pid, element.value("id", std::string()), app.messagingTimeout});
      }
    }
    return AXValue(std::move(windows));
  }
  if (name == "AXMainWindow" || name == "AXFocusedWindow") {
    const char* member = name == "AXMainWindow" ? "mainWindow" : "focusedWindow";
    const json::Json id = tree.value(member, json::Json());
    if (!id.is_string() || !findIn(tree["windows"], id.get<std::string>(), nullptr)) return Unexpected{kAXErrorNoValue};
    return AXValue(AXElement{app.pid, id.get<std::string>(), app.messagingTimeout});
  }
  return Unexpected{kAXErrorAttributeUnsupported};
}

// A pair of numbers, as `position` and `size` are written.
std::optional<std::pair<double, double>> numberPair(const json::Json& value) {
  if (!value.is_array() || value.size() != 2 || !value[0].is_number() || !value[1].is_number()) return std::nullopt;
  return std::pair{value[0].get<double>(), value[1].get<double>()};
}

// A typed override of an attribute: {"point": [x, y]}, {"size": [w, h]},
// {"element": id} (an element of the same tree) or a tagged plain value
// ({"bool": true}, {"string": "x"}, ...).
AXResult<AXValue> overrideValue(json::Json& tree, const json::Json& typed, const AXElement& from) {
  if (typed.is_object() && typed.size() == 1) {
    if (typed.contains("element")) {
      const json::Json& id = typed["element"];
      if (!id.is_string() || !findIn(tree["windows"], id.get<std::string>(), nullptr)) return Unexpected{kAXErrorNoValue};
      return AXValue(AXElement{from.pid, id.get<std::string>(), from.messagingTimeout});
    }
    if (typed.contains("point")) {
      if (const auto pair = numberPair(typed["point"])) return AXValue(AXPoint{pair->first, pair->second});
      return Unexpected{kAXErrorNoValue};
    }
    if (typed.contains("size")) {
      if (const auto pair = numberPair(typed["size"])) return AXValue(AXSize{pair->first, pair->second});
      return Unexpected{kAXErrorNoValue};
    }
  }
  try {
    return plainAXValue(plainValue(typed));
  } catch (const json::DecodeError&) {
    return Unexpected{kAXErrorNoValue};
  }
}

// The elements named by `ids` anywhere in the tree, in that order: a
// navigation order may name any element, an ancestor included.
std::vector<AXElement> elementsNamed(json::Json& tree, const json::Json& ids, const AXElement& from) {
  std::vector<AXElement> elements;
  if (!ids.is_array()) return elements;
  for (const auto& id : ids) {
    if (id.is_string() && findIn(tree["windows"], id.get<std::string>(), nullptr)) {
      elements.push_back({from.pid, id.get<std::string>(), from.messagingTimeout});
    }
  }
  return elements;
}

AXResult<AXValue> elementAttribute(json::Json& tree, const json::Json& element, const AXElement& from,
                                   const std::string& name) {
  if (const auto status = stagedError(element, name)) return Unexpected{*status};
  if (const json::Json overrides = element.value("attributes", json::Json::object());
      overrides.is_object() && overrides.contains(name)) {
    return overrideValue(tree, overrides[name], from);
  }
  if (name == "AXChildren") return AXValue(elementsOf(element.value("children", json::Json::array()), from));
  if (name == "AXChildrenInNavigationOrder" && element.contains("navigationOrder")) {
    return AXValue(elementsNamed(tree, element["navigationOrder"], from));
  }
  if (name == "AXPosition" || name == "AXSize") {
    const auto pair = numberPair(element.value(name == "AXPosition" ? "position" : "size", json::Json()));
    if (!pair) return Unexpected{kAXErrorNoValue};
    return name == "AXPosition" ? AXValue(AXPoint{pair->first, pair->second})
                                : AXValue(AXSize{pair->first, pair->second});
  }
  if (name == "AXVisibleChildren" && element.contains("visibleChildren")) {
    std::vector<AXElement> visible;
    for (const auto& child : elementsOf(element.value("children", json::Json::array()), from)) {
      for (const auto& id : element["visibleChildren"]) {
        if (id == child.id) visible.push_back(child);
      }
    }
    return AXValue(std::move(visible));
  }
  const Member* member = memberFor(name);
  if (!member || !element.contains(member->member)) return Unexpected{kAXErrorAttributeUnsupported};
  const json::Json& value = element[member->member];
  if (value.is_null()) return Unexpected{kAXErrorNoValue};
  if (!member->typed) return plainAXValue(value);
  try {
    return plainAXValue(plainValue(value));
  } catch (const json::DecodeError&) {
    return Unexpected{kAXErrorNoValue};
  }
}

// Whether the element's `position` and `size` hold the point (its left and
// top edges included, its right and bottom edges not).
bool holds(const json::Json& element, double x, double y) {
  const auto origin = numberPair(element.value("position", json::Json()));
  const auto size = numberPair(element.value("size", json::Json()));
  return origin && size && x >= origin->first && x < origin->first + size->first && y >= origin->second &&
         y < origin->second + size->second;
}

// The first element of `list` that holds the point, or the deepest of its
// descendants that does; none when no element of `list` holds it.
const json::Json* deepestAt(const json::Json& list, double x, double y) {
  if (!list.is_array()) return nullptr;
  for (const auto& element : list) {
    if (!element.is_object() || isHidden(element) || !element.contains("id") || !holds(element, x, y)) continue;
    const json::Json* inner = element.contains("children") ? deepestAt(element.at("children"), x, y) : nullptr;
    return inner ? inner : &element;
  }
  return nullptr;
}

// The application whose window lies at the point, as the window server
// stacks them: the frontmost application's windows first, then the others'
// in apps.json order, each tree's windows in their order, then the windows
// processes of the system published, by pid.
std::optional<pid_t> windowOwnerAt(const SimHome& home, double x, double y) {
  auto applications = foreignApplications(home);
  std::stable_partition(applications.begin(), applications.end(),
                        [](const ForeignApplication& application) { return application.active; });
  for (const auto& application : applications) {
    const auto facility = axFacility(application.bundleID);
    if (!facility) continue;
    const auto tree = readStateFile(home.path(*facility + ".json"));
    if (!tree || !tree->is_object() || !tree->contains("windows")) continue;
    if (deepestAt(tree->at("windows"), x, y)) return application.pid;
  }
  for (const pid_t pid : windowPublishers(home)) {
    const auto tree = readStateFile(home.path(processWindowsFacility(pid) + ".json"));
    if (tree && tree->is_object() && tree->contains("windows") && deepestAt(tree->at("windows"), x, y)) return pid;
  }
  return std::nullopt;
}

std::string pointText(double x, double y) {
  char text[64];
  std::snprintf(text, sizeof text, "%g,%g", x, y);
  return text;
}

// A window moved through "AXPosition". Its `refusePosition` refuses every
// move; `adjustPosition` [dx, dy] is the shift the window server gives the
// position asked for, and `resizeOnMove` [dw, dh] the change of size the
// application makes on a move.
int32_t setPosition(const SimHome& home, json::Json& tree, const std::string& id, AXPoint point) {
  const json::Json* window = findIn(tree["windows"], id, nullptr);
  if (!window) return kAXErrorInvalidUIElement;
  if (window->value("refusePosition", false) == true) return kAXErrorCannotComplete;
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) return kAXErrorIllegalArgument;
  const auto shift = numberPair(window->value("adjustPosition", json::Json())).value_or(std::pair{0.0, 0.0});
  const auto grow = numberPair(window->value("resizeOnMove", json::Json()));
  const auto size = numberPair(window->value("size", json::Json()));
  const double delay = window->value("delayMs", 0.0) / 1000.0;
  const json::Json position = json::Json::array({point.x + shift.first, point.y + shift.second});
  effectOrPending(home, tree, id, {{"kind", "set"}, {"member", "position"}, {"value", position}}, delay);
  if (grow && size) {
    const json::Json grown = json::Json::array({size->first + grow->first, size->second + grow->second});
    effectOrPending(home, tree, id, {{"kind", "set"}, {"member", "size"}, {"value", grown}}, delay);
  }
  return kAXErrorSuccess;
}

}  // namespace

bool SimAccessibility::trusted(const std::string& bundleID, bool prompt) {
  return SimPermissions(home_).accessibilityTrusted(bundleID, prompt);
}

AXElement SimAccessibility::application(pid_t pid) { return AXElement{pid, {}, 6.0}; }

AXElement SimAccessibility::systemWide() { return AXElement{0, kSystemWideID, 6.0}; }

AXResult<AXElement> SimAccessibility::elementAtPosition(const AXElement& element, double x, double y) {
  constexpr const char* kOp = "elementAtPosition";
  const std::string name = pointText(x, y);
  if (!home_) return Unexpected{kAXErrorCannotComplete};
  const bool systemWide = element.pid == 0 && element.id == kSystemWideID;
  if ((!systemWide && !element.id.empty()) || !std::isfinite(x) || !std::isfinite(y)) {
    return Unexpected{logAccess(*home_, element, kOp, name, kAXErrorIllegalArgument)};
  }
  // The window server knows where every window lies; the application whose
  // window it is answers which of its elements is there, as slowly as it
  // answers anything.
  AXElement answering = element;
  if (systemWide) {
    const auto owner = windowOwnerAt(*home_, x, y);
    if (!owner) return Unexpected{logAccess(*home_, element, kOp, name, kAXErrorNoValue)};
    answering = AXElement{*owner, {}, element.messagingTimeout};
  }
  AXResult<AXElement> result = Unexpected{kAXErrorCannotComplete};
  access(home_, answering, kOp, name, [&](json::Json& tree, bool&) {
    const json::Json* found = deepestAt(tree["windows"], x, y);
    if (!found) {
      result = Unexpected{kAXErrorNoValue};
      return kAXErrorNoValue;
    }
    result = AXElement{answering.pid, found->value("id", std::string()), element.messagingTimeout};
    return kAXErrorSuccess;
  });
  return result;
}

void SimAccessibility::setMessagingTimeout(AXElement& element, double seconds) {
  if (seconds > 0) element.messagingTimeout = seconds;
}

AXResult<AXValue> SimAccessibility::attribute(const AXElement& element, const std::string& name) {
  AXResult<AXValue> result = Unexpected{kAXErrorCannotComplete};
  access(home_, element, "attribute", name, [&](json::Json& tree, bool&) {
    if (element.id.empty()) {
      result = applicationAttribute(tree, element, name);
    } else if (const json::Json* found = findIn(tree["windows"], element.id, nullptr)) {
      result = elementAttribute(tree, *found, element, name);
    } else {
      result = Unexpected{kAXErrorInvalidUIElement};
    }
    return result ? kAXErrorSuccess : result.error();
  });
  return result;
}

AXResult<std::vector<std::string>> SimAccessibility::attributeNames(const AXElement& element) {
  AXResult<std::vector<std::string>> result = Unexpected{kAXErrorCannotComplete};
  access(home_, element, "attributeNames", "", [&](json::Json& tree, bool&) {
    if (element.id.empty()) {
      result = std::vector<std::string>{"AXRole", "AXChildren", "AXWindows", "AXMainWindow", "AXFocusedWindow"};
      return kAXErrorSuccess;
    }
    const json::Json* found = findIn(tree["windows"], element.id, nullptr);
    if (!found) {
      result = Unexpected{kAXErrorInvalidUIElement};
      return kAXErrorInvalidUIElement;
    }
    std::vector<std::string> names = {"AXChildren"};
    for (const auto& member : kMembers) {
      if (found->contains(member.member)) names.emplace_back(member.attribute);
    }
    result = std::move(names);
    return kAXErrorSuccess;
  });
  return result;
}

AXResult<bool> SimAccessibility::attributeSettable(const AXElement& element, const std::string& name) {
  AXResult<bool> result = Unexpected{kAXErrorCannotComplete};
  access(home_, element, "attributeSettable", name, [&](json::Json& tree, bool&) {
    const json::Json* found = element.id.empty() ? nullptr : findIn(tree["windows"], element.id, nullptr);
    if (!found) {
      result = element.id.empty() ? AXResult<bool>(false) : Unexpected{kAXErrorInvalidUIElement};
      return result ? kAXErrorSuccess : result.error();
    }
    bool settable = false;
    for (const auto& settableName : found->value("settable", json::Json::array())) settable |= settableName == name;
    result = settable;
    return kAXErrorSuccess;
  });
  return result;
}

AXResult<std::vector<std::string>> SimAccessibility::actionNames(const AXElement& element) {
  AXResult<std::vector<std::string>> result = Unexpected{kAXErrorCannotComplete};
  access(home_, element, "actionNames", "", [&](json::Json& tree, bool&) {
    const json::Json* found = element.id.empty() ? nullptr : findIn(tree["windows"], element.id, nullptr);
    std::vector<std::string> names;
    if (found) {
      for (const auto& action : found->value("actions", json::Json::array())) {
        if (action.is_object()) names.push_back(action.value("name", std::string()));
      }
    } else if (!element.id.empty()) {
      result = Unexpected{kAXErrorInvalidUIElement};
      return kAXErrorInvalidUIElement;
    }
    result = std::move(names);
    return kAXErrorSuccess;
  });
  return result;
}

AXResult<std::string> SimAccessibility::actionDescription(const AXElement& element, const std::string& name) {
  AXResult<std::string> result = Unexpected{kAXErrorActionUnsupported};
  access(home_, element, "actionDescription", name, [&](json::Json& tree, bool&) {
    const json::Json* found = element.id.empty() ? nullptr : findIn(tree["windows"], element.id, nullptr);
    if (!found) return result.error();
    for (const auto& action : found->value("actions", json::Json::array())) {
      if (action.is_object() && action.value("name", std::string()) == name) {
        result = action.value("description", std::string());
        return kAXErrorSuccess;
      }
    }
    return result.error();
  });
  return result;
}

int32_t SimAccessibility::perform(const AXElement& element, const std::string& name) {
  return access(home_, element, "perform", name, [&](json::Json& tree, bool& changed) {
    const json::Json* found = element.id.empty() ? nullptr : findIn(tree["windows"], element.id, nullptr);
    if (!found) return element.id.empty() ? kAXErrorActionUnsupported : kAXErrorInvalidUIElement;
    for (const auto& action : found->value("actions", json::Json::array())) {
      if (!action.is_object() || action.value("name", std::string()) != name) continue;
      const json::Json effect = action.value("effect", json::Json::object());
      if (effect.value("kind", std::string("none")) != "none") {
        effectOrPending(*home_, tree, element.id, effect, effect.value("delayMs", 0.0) / 1000.0);
        changed = true;
      }
      return kAXErrorSuccess;
    }
    return kAXErrorActionUnsupported;
  });
}

int32_t SimAccessibility::setAttribute(const AXElement& element, const std::string& name, const AXValue& value) {
  const int32_t status = setAttributeInTree(element, name, value);
  // A process of the system moves its own window once it hears that its
  // published position changed; the tree already holds the new one.
  if (status == kAXErrorSuccess && name == "AXPosition" && home_ && !foreignBundleOf(*home_, element.pid) &&
      publishesWindows(*home_, element.pid)) {
    const json::Json userInfo = {{"event", "positionSet"}, {"pid", element.pid}, {"window", element.id}};
    (void)announce(*home_, kWindowAnnouncement, userInfo);
  }
  return status;
}

int32_t SimAccessibility::setAttributeInTree(const AXElement& element, const std::string& name,
                                             const AXValue& value) {
  return access(home_, element, "setAttribute", name, [&](json::Json& tree, bool& changed) {
    const json::Json* found = element.id.empty() ? nullptr : findIn(tree["windows"], element.id, nullptr);
    if (!found) return element.id.empty() ? kAXErrorAttributeUnsupported : kAXErrorInvalidUIElement;
    bool settable = false;
    for (const auto& settableName : found->value("settable", json::Json::array())) settable |= settableName == name;
    if (settable && name == "AXPosition") {
      const auto* point = std::get_if<AXPoint>(&value);
      if (!point) return kAXErrorIllegalArgument;
      const int32_t status = setPosition(*home_, tree, element.id, *point);
      changed = status == kAXErrorSuccess;
      return status;
    }
    const Member* member = memberFor(name);
    if (!settable || !member || member->typed) return kAXErrorAttributeUnsupported;
    const json::Json plain = jsonOf(value);
    if (plain.is_null()) return kAXErrorIllegalArgument;
    const json::Json effect = {{"kind", "set"}, {"member", member->member}, {"value", plain}};
    effectOrPending(*home_, tree, element.id, effect, found->value("delayMs", 0.0) / 1000.0);
    changed = true;
    return kAXErrorSuccess;
  });
}

Expected<void> scheduleOpenURLTree(Transaction& transaction, const std::string& bundleID, const std::string& url) {
  const auto facility = axFacility(bundleID);
  if (!facility || !transaction.has(*facility)) return {};
  auto read = transaction.read(*facility);
  if (!read) return Unexpected{read.error()};
  const json::Json opens = (*read)->value("onOpenURL", json::Json::object());
  if (!opens.is_object() || !opens.contains(url) || !opens[url].is_object()) return {};
  auto edited = transaction.edit(*facility);
  if (!edited) return Unexpected{edited.error()};
  const json::Json effect = {{"kind", "loadTree"}, {"tree", opens[url].value("tree", std::string())}};
  effectOrPending(transaction.home(), **edited, "", effect, opens[url].value("delayMs", 0.0) / 1000.0);
  return {};
}

}  // namespace tw::platform::sim

namespace tw::platform {

Accessibility& Accessibility::system() {
  static sim::SimAccessibility facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
