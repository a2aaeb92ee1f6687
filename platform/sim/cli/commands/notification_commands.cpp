#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/apps/sim_apps.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

constexpr const char* kNotificationCenter = "com.apple.notificationcenterui";
constexpr const char* kWindow = "notification-window";
constexpr const char* kPanelMarker = "widget-editor-button";
constexpr const char* kCloseAction = "Name:Close\nTarget:0x0\nSelector:(null)";
constexpr const char* kClearAllAction = "Name:Clear All\nTarget:0x0\nSelector:(null)";

// "X,Y": two finite numbers.
std::optional<std::pair<double, double>> textNumberPair(const std::string& text) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  const std::string first = text.substr(0, comma);
  const std::string second = text.substr(comma + 1);
  char* end = nullptr;
  const double x = std::strtod(first.c_str(), &end);
  if (first.empty() || *end != '\0') return std::nullopt;
  const double y = std::strtod(second.c_str(), &end);
  if (second.empty() || *end != '\0' || !std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  return std::pair{x, y};
}

// The notification centre's window, made when the tree has none.
json::Json& notificationWindow(json::Json& tree) {
  if (!tree["windows"].is_array()) tree["windows"] = json::Json::array();
  for (auto& window : tree["windows"]) {
    if (window.is_object() && window.value("id", std::string()) == kWindow) return window;
  }
  tree["windows"].push_back(
      {{"id", kWindow}, {"role", "AXWindow"}, {"subrole", "AXSystemDialog"}, {"children", json::Json::array()}});
  return tree["windows"].back();
}

// What a close or clear-all action does: nothing while the centre is stuck.
json::Json closeEffect(bool stuck) { return {{"kind", stuck ? "none" : "remove"}}; }

json::Json notificationElement(const std::string& id, const char* subrole, const std::string& title,
                               std::pair<double, double> at, std::pair<double, double> size, const char* closeName,
                               const char* closeDescription, bool stuck) {
  return {{"id", id},
          {"role", "AXGroup"},
          {"subrole", subrole},
          {"identifier", id},
          {"title", title},
          {"position", {at.first, at.second}},
          {"size", {size.first, size.second}},
          {"actions",
           {{{"name", "AXPress"}, {"description", "press"}, {"effect", {{"kind", "none"}}}},
            {{"name", closeName}, {"description", closeDescription}, {"effect", closeEffect(stuck)}}}},
          {"children", json::Json::array()}};
}

// Every close and clear-all action below `element` takes `effect`.
void setCloseEffects(json::Json& list, const json::Json& effect) {
  if (!list.is_array()) return;
  for (auto& element : list) {
    if (!element.is_object()) continue;
    for (auto& action : element["actions"]) {
      const std::string name = action.value("name", std::string());
      if (name == kCloseAction || name == kClearAllAction) action["effect"] = effect;
    }
    if (element.contains("children")) setCloseEffects(element["children"], effect);
  }
}

std::string postNotification(json::Json& tree, const CommandArgs& args, json::Json& data) {
  const auto app = args.value("--app");
  const auto title = args.value("--title");
  if (!app || app->empty() || !title) return "post needs --app A and --title T";
  const auto at = textNumberPair(args.value("--at").value_or("1600,20"));
  const auto size = textNumberPair(args.value("--size").value_or("300,80"));
  if (!at || !size) return "--at and --size take X,Y and W,H";
  const bool stuck = tree.value("stuck", false);
  const int64_t number = tree.value("nextNumber", int64_t{1});
  tree["nextNumber"] = number + 1;
  const std::string id = "n" + std::to_string(number);
  json::Json banner = notificationElement(id, "AXNotificationCenterBanner", *title, *at, *size, kCloseAction,
                                          "Close", stuck);
  banner["application"] = *app;
  json::Json& window = notificationWindow(tree);
  data = {{"id", id}};
  if (!args.has("--stack")) {
    window["children"].push_back(std::move(banner));
    return {};
  }
  for (auto& element : window["children"]) {
    if (element.value("subrole", std::string()) == "AXNotificationCenterBannerStack" &&
        element.value("application", std::string()) == *app) {
      element["children"].push_back(std::move(banner));
      data["stack"] = element["id"];
      return {};
    }
  }
  const std::string stackID = "s" + std::to_string(number);
  json::Json stack = notificationElement(stackID, "AXNotificationCenterBannerStack", *app, *at, *size,
                                         kClearAllAction, "Clear All", stuck);
  stack["application"] = *app;
  stack["children"].push_back(std::move(banner));
  window["children"].push_back(std::move(stack));
  data["stack"] = stackID;
  return {};
}

}  // namespace

// notifications post --app A --title T [--stack] [--at X,Y] [--size W,H] |
// open-panel | close-panel | stuck on|off | clear | log: the notification
// centre's banners and stacks, its open panel, and the actions pressed.
Outcome notificationsChange(const SimHome& home, const CommandArgs& args) {
  const std::string usage = "post --app A --title T [--stack] [--at X,Y] [--size W,H] | open-panel | close-panel | "
                            "stuck on|off | clear | log";
  const auto& words = args.positional;
  if (words.empty()) return Outcome::usage(usage);
  const std::string& verb = words[0];
  if (verb == "log") {
    if (words.size() != 1) return Outcome::usage(usage);
    // The stub's pid changes with every launch; the actions on notification elements are the ones to show.
    return shownRecords(home, CommandArgs{}, "ax-log.jsonl", [](const json::Json& record) {
      return record.value("op", std::string()) == "perform";
    });
  }
  const bool known = (verb == "post" && words.size() == 1) ||
                     ((verb == "open-panel" || verb == "close-panel" || verb == "clear") && words.size() == 1) ||
                     (verb == "stuck" && words.size() == 2 && (words[1] == "on" || words[1] == "off"));
  if (!known) return Outcome::usage(usage);
  for (const std::string& folder : {home.path("ax"), home.path("ax/trees")}) {
    if (auto made = makePrivateDirectory(folder); !made) return Outcome::refused(made.error());
  }
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  const std::string facility = *axFacility(kNotificationCenter);
  if (!transaction->has(facility)) transaction->create(facility, {{"windows", json::Json::array()}});
  auto document = transaction->edit(facility);
  if (!document) return Outcome::refused(document.error());
  json::Json& tree = **document;
  json::Json data = {{"changed", verb}};
  if (verb == "post") {
    if (std::string refused = postNotification(tree, args, data); !refused.empty()) return Outcome::usage(refused);
  } else if (verb == "stuck") {
    tree["stuck"] = words[1] == "on";
    setCloseEffects(tree["windows"], closeEffect(words[1] == "on"));
  } else {
    json::Json& children = notificationWindow(tree)["children"];
    json::Json kept = json::Json::array();
    for (auto& element : children) {
      const bool marker = element.value("identifier", std::string()) == kPanelMarker;
      if (verb == "clear" ? marker : !marker) kept.push_back(std::move(element));
    }
    if (verb == "open-panel") kept.push_back({{"id", kPanelMarker}, {"role", "AXButton"}, {"identifier", kPanelMarker}});
    children = std::move(kept);
  }
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return Outcome::done(std::move(data), "notification centre: " + verb);
}

}  // namespace tw::platform::sim
