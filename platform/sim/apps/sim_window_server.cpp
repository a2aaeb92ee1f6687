#include "platform/sim/apps/sim_window_server.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

constexpr std::string_view kPrefix = "process-";
constexpr std::string_view kSuffix = ".json";

// The pid a file name of `ax/` names, or none for any other file.
std::optional<pid_t> publisherOf(std::string_view name) {
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  const std::string digits(name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return std::nullopt;
  const long pid = std::strtol(digits.c_str(), nullptr, 10);
  return pid > 0 ? std::optional<pid_t>(static_cast<pid_t>(pid)) : std::nullopt;
}

void keepQuirks(const json::Json& before, json::Json& after) {
  if (!before.is_array() || !after.is_array()) return;
  for (auto& window : after) {
    if (!window.is_object()) continue;
    for (const auto& old : before) {
      if (!old.is_object() || old.value("id", std::string()) != window.value("id", std::string())) continue;
      for (const char* quirk : {"adjustPosition", "refusePosition"}) {
        if (old.contains(quirk)) window[quirk] = old[quirk];
      }
    }
  }
}

}  // namespace

json::Json publishedWindowElement(const PublishedWindow& window) {
  const std::string id = "window-" + std::to_string(window.number);
  const std::string close = id + "-close";
  // The close button sits at the left of the title bar, as the platform's do.
  const json::Json closeButton = {{"id", close},
                                  {"role", "AXButton"},
                                  {"subrole", "AXCloseButton"},
                                  {"position", {window.x + 9, window.y + 9}},
                                  {"size", {14, 14}},
                                  {"attributes", {{"AXWindow", {{"element", id}}}}}};
  return {{"id", id},
          {"role", "AXWindow"},
          {"subrole", "AXStandardWindow"},
          {"title", window.title},
          {"identifier", window.identifier},
          {"windowNumber", window.number},
          {"minimized", false},
          {"position", {window.x, window.y}},
          {"size", {window.width, window.height}},
          {"settable", {"AXPosition"}},
          {"attributes", {{"AXCloseButton", {{"element", close}}}, {"AXFullScreen", {{"bool", false}}}}},
          {"children", {closeButton}}};
}

std::string processWindowsFacility(pid_t pid) { return "ax/process-" + std::to_string(pid); }

bool publishesWindows(const SimHome& home, pid_t pid) {
  std::error_code error;
  return pid > 0 && std::filesystem::is_regular_file(home.path(processWindowsFacility(pid) + ".json"), error);
}

std::vector<pid_t> windowPublishers(const SimHome& home) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(home.path("ax"), error)) {
    if (const auto pid = publisherOf(entry.path().filename().string())) pids.push_back(*pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

Expected<void> publishWindows(const SimHome& home, pid_t pid, json::Json windows) {
  if (auto made = makePrivateDirectory(home.path("ax")); !made) return made;
  auto transaction = Transaction::begin(home);
  if (!transaction) return Unexpected{transaction.error()};
  const std::string facility = processWindowsFacility(pid);
  if (transaction->has(facility)) {
    auto tree = transaction->edit(facility);
    if (!tree) return Unexpected{tree.error()};
    // What the window server does with moves stays with a window the process
    // publishes again.
    keepQuirks((**tree)["windows"], windows);
    (**tree)["windows"] = std::move(windows);
  } else {
    transaction->create(facility, {{"windows", std::move(windows)}});
  }
  return transaction->commit();
}

Expected<void> withdrawWindows(const SimHome& home, pid_t pid) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return Unexpected{transaction.error()};
  const std::string facility = processWindowsFacility(pid);
  if (!transaction->has(facility)) return {};
  transaction->remove(facility);
  return transaction->commit();
}

Expected<void> setWindowQuirk(const SimHome& home, pid_t pid, const WindowQuirk& quirk) {
  auto transaction = Transaction::begin(home);
  if (!transaction) return Unexpected{transaction.error()};
  const std::string facility = processWindowsFacility(pid);
  if (!transaction->has(facility)) return Unexpected{std::string("no published windows of process ") + std::to_string(pid)};
  auto tree = transaction->edit(facility);
  if (!tree) return Unexpected{tree.error()};
  json::Json& windows = (**tree)["windows"];
  if (!windows.is_array()) windows = json::Json::array();
  for (auto& window : windows) {
    if (!window.is_object()) continue;
    window.erase("adjustPosition");
    window.erase("refusePosition");
    if (quirk.kind == WindowQuirk::Kind::adjust) window["adjustPosition"] = json::Json::array({quirk.dx, quirk.dy});
    if (quirk.kind == WindowQuirk::Kind::refuse) window["refusePosition"] = true;
  }
  return transaction->commit();
}

}  // namespace tw::platform::sim
