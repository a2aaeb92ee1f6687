#include <cmath>
#include <cstdlib>
#include <optional>

#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/sim/apps/sim_apps.hpp"
#include "platform/sim/apps/sim_window_server.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/announcements.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

// Where a foreign application's bundle lies when the command names none.
std::string defaultBundlePath(const std::string& bundleID) {
  if (bundleID == "com.apple.systempreferences") return "/System/Applications/System Settings.app";
  return "/Applications/" + bundleID + ".app";
}

json::Json applicationJson(const ForeignApplication& application) {
  return {{"pid", application.pid},       {"bundleID", application.bundleID}, {"bundlePath", application.bundlePath},
          {"active", application.active}, {"hidden", application.hidden}};
}

// Tells the running processes that another application came to the front.
Expected<void> announceActivation(const SimHome& home) {
  return announce(home, kWorkspaceAnnouncement, {{"event", "didActivateApplication"}});
}

// The typed information keys `app launch` gives the application's bundle.
json::Json launchInfo(const CommandArgs& args) {
  json::Json info = json::Json::object();
  if (const auto category = args.value("--category")) info["LSApplicationCategoryType"] = {{"string", *category}};
  if (args.has("--game-mode")) info["LSSupportsGameMode"] = {{"bool", true}};
  return info;
}

}  // namespace

// app launch <bundle id> [--path P] [--category C] [--game-mode] [--hidden]
// [--prohibited]: another application started by the user (frontmost unless
// hidden, which the running processes hear as an activation; with
// --prohibited one that takes no part in the user interface); app quit <bundle id>: it
// quits; app frontmost <bundle id|none>: the user brings it (or this
// Mac's own application, none) to the front.
Outcome appChange(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  const bool launch = words.size() == 2 && words[0] == "launch";
  const bool quit = words.size() == 2 && words[0] == "quit";
  const bool front = words.size() == 2 && words[0] == "frontmost";
  if (!launch && !quit && !front) {
    return Outcome::usage(
        "launch <bundle id> [--path P] [--category C] [--game-mode] [--hidden] [--prohibited] | quit <bundle id> | "
        "frontmost <bundle id|none>");
  }
  const bool none = front && words[1] == "none";
  if (!none && !axFacility(words[1])) return Outcome::usage("not a bundle identifier: " + words[1]);
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  if (quit) {
    auto quitted = quitApplication(*transaction, words[1]);
    if (!quitted) return Outcome::refused(quitted.error());
    if (!*quitted) return Outcome::refused(words[1] + " is not running");
    if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
    return Outcome::done({{"quit", words[1]}}, words[1] + " quit");
  }
  if (front) {
    auto brought = bringToFront(*transaction, none ? std::nullopt : std::optional<std::string>(words[1]));
    if (!brought) return Outcome::refused(brought.error());
    if (!*brought) return Outcome::refused(words[1] + " is not running");
    if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
    if (auto sent = announceActivation(home); !sent) return Outcome::refused(sent.error());
    return Outcome::done({{"frontmost", none ? json::Json(nullptr) : json::Json(words[1])}},
                         (none ? std::string("no other application") : words[1]) + " in front");
  }
  const bool hidden = args.has("--hidden");
  auto launched = launchApplication(*transaction, words[1], args.value("--path").value_or(defaultBundlePath(words[1])),
                                    !hidden, hidden, launchInfo(args),
                                    args.has("--prohibited") ? std::optional(ActivationPolicy::prohibited) : std::nullopt);
  if (!launched) return Outcome::refused(launched.error());
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  if (!hidden) {
    if (auto sent = announceActivation(home); !sent) return Outcome::refused(sent.error());
  }
  return Outcome::done(applicationJson(launched->application),
                       words[1] + (launched->started ? " launched, pid " : " already runs, pid ") +
                           std::to_string(launched->application.pid));
}

// The stub process of a foreign application.
Outcome appStub(const SimHome& home, const CommandArgs& args) {
  if (!args.positional.empty()) return Outcome::usage("unexpected " + args.positional[0]);
  return {runApplicationStub(home), nullptr, {}, {}, false};
}

namespace {

// "DX,DY" in points, fractions allowed.
std::optional<WindowQuirk> adjustQuirk(const std::string& text) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  const std::string first = text.substr(0, comma);
  const std::string second = text.substr(comma + 1);
  char* end = nullptr;
  const double dx = std::strtod(first.c_str(), &end);
  if (first.empty() || *end != '\0' || !std::isfinite(dx)) return std::nullopt;
  const double dy = std::strtod(second.c_str(), &end);
  if (second.empty() || *end != '\0' || !std::isfinite(dy)) return std::nullopt;
  return WindowQuirk{WindowQuirk::Kind::adjust, dx, dy};
}

// ax quirk <pid> adjust DX,DY|refuse|none: what the window server does with
// moves of the windows a process of the system published.
Outcome axQuirk(const SimHome& home, const std::vector<std::string>& words) {
  constexpr const char* kUsage = "quirk <pid> adjust DX,DY|refuse|none";
  char* end = nullptr;
  const long pid = std::strtol(words[1].c_str(), &end, 10);
  if (words[1].empty() || *end != '\0' || pid <= 0 || pid > 0x7fffffff) return Outcome::usage("not a pid: " + words[1]);
  std::optional<WindowQuirk> quirk;
  if (words.size() == 4 && words[2] == "adjust") quirk = adjustQuirk(words[3]);
  if (words.size() == 3 && words[2] == "refuse") quirk = WindowQuirk{WindowQuirk::Kind::refuse};
  if (words.size() == 3 && words[2] == "none") quirk = WindowQuirk{};
  if (!quirk) return Outcome::usage(kUsage);
  if (auto set = setWindowQuirk(home, static_cast<pid_t>(pid), *quirk); !set) return Outcome::refused(set.error());
  const std::string facility = processWindowsFacility(static_cast<pid_t>(pid));
  return Outcome::done({{"facility", facility}}, facility + " changed");
}

}  // namespace

// ax load <bundle id> FILE [--tree NAME]: the layout of an application's
// windows (or, with --tree, a tree that its "onOpenURL" can name);
// ax show <bundle id>; ax delay <bundle id> MS: a slow application.
Outcome axChange(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  const bool load = words.size() == 3 && words[0] == "load";
  const bool show = words.size() == 2 && words[0] == "show";
  const bool delay = words.size() == 3 && words[0] == "delay";
  if ((words.size() == 3 || words.size() == 4) && words[0] == "quirk") return axQuirk(home, words);
  if (!load && !show && !delay) {
    return Outcome::usage(
        "load <bundle id> FILE [--tree NAME] | show <bundle id> | delay <bundle id> MS | "
        "quirk <pid> adjust DX,DY|refuse|none");
  }
  const auto tree = args.value("--tree");
  if (!axFacility(words[1]) || (tree && !axFacility(*tree))) return Outcome::usage("not a bundle identifier");
  const std::string facility = tree ? "ax/trees/" + *tree : *axFacility(words[1]);
  auto transaction = Transaction::begin(home);
  if (!transaction) return Outcome::refused(transaction.error());
  if (show) {
    if (!transaction->has(facility)) return Outcome::refused("no tree for " + words[1]);
    auto document = transaction->read(facility);
    if (!document) return Outcome::refused(document.error());
    return Outcome::shown(**document);
  }
  if (load) {
    auto text = readFileContents(words[2]);
    if (!text) return Outcome::refused(text.error());
    json::Json document = json::Json::parse(*text, nullptr, false);
    if (!document.is_object() || (document.contains("windows") && !document["windows"].is_array())) {
      return Outcome::refused(words[2] + " is no tree: an object with a \"windows\" array");
    }
    for (const char* member : {"schema", "generation"}) document.erase(member);
    for (const std::string& folder : {home.path("ax"), home.path("ax/trees")}) {
      if (auto made = makePrivateDirectory(folder); !made) return Outcome::refused(made.error());
    }
    transaction->create(facility, std::move(document));
  } else {
    char* end = nullptr;
    const long ms = std::strtol(words[2].c_str(), &end, 10);
    if (words[2].empty() || *end != '\0' || ms < 0) return Outcome::usage("not a delay in milliseconds: " + words[2]);
    if (!transaction->has(facility)) transaction->create(facility, {{"windows", json::Json::array()}});
    auto document = transaction->edit(facility);
    if (!document) return Outcome::refused(document.error());
    (**document)["messagingDelayMs"] = ms;
  }
  if (auto committed = transaction->commit(); !committed) return Outcome::refused(committed.error());
  return Outcome::done({{"facility", facility}}, facility + " changed");
}

}  // namespace tw::platform::sim
