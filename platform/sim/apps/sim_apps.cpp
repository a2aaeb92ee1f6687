#include "platform/sim/apps/sim_apps.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/proc_info.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

namespace fs = std::filesystem;

bool entryRuns(const json::Json& entry) {
  if (!entry.is_object() || !entry.contains("pid") || !entry["pid"].is_number_integer()) return false;
  const auto start = startTextOf(entry["pid"].get<pid_t>());
  return start && entry.value("start", std::string()) == *start;
}

ForeignApplication applicationOf(const json::Json& entry, const json::Json& apps) {
  ForeignApplication application;
  application.pid = entry["pid"].get<pid_t>();
  application.bundleID = entry.value("bundleID", std::string());
  application.bundlePath = entry.value("bundlePath", std::string());
  const json::Json frontmost = apps.value("frontmost", json::Json());
  application.active = frontmost.is_number_integer() && frontmost.get<pid_t>() == application.pid;
  application.hidden = entry.value("hidden", false);
  const std::string policy = entry.value("activationPolicy", std::string());
  if (policy == "accessory") application.activationPolicy = ActivationPolicy::accessory;
  if (policy == "prohibited") application.activationPolicy = ActivationPolicy::prohibited;
  return application;
}

const char* policyName(ActivationPolicy policy) {
  switch (policy) {
    case ActivationPolicy::accessory:
      return "accessory";
    case ActivationPolicy::prohibited:
      return "prohibited";
    case ActivationPolicy::regular:
      break;
  }
  return "regular";
}

// The tarnwick-sim program of this build: the one every sim-bin/ link names.
std::string simProgram() { return buildDirectory() + "/tarnwick-sim"; }

}  // namespace

json::Json initialAppsDocument() { return {{"frontmost", nullptr}, {"apps", json::Json::array()}}; }

std::optional<std::string> startTextOf(pid_t pid) {
  const auto start = processStart(pid);
  if (!start) return std::nullopt;
  return start->bootID + " " + std::to_string(start->startTicks);
}

void sweepApplications(json::Json& apps) {
  json::Json kept = json::Json::array();
  for (const auto& entry : apps.value("apps", json::Json::array())) {
    if (entryRuns(entry)) kept.push_back(entry);
  }
  const json::Json frontmost = apps.value("frontmost", json::Json());
  bool frontmostRuns = false;
  for (const auto& entry : kept) frontmostRuns = frontmostRuns || entry["pid"] == frontmost;
  if (!frontmostRuns) apps["frontmost"] = nullptr;
  apps["apps"] = std::move(kept);
}

std::vector<ForeignApplication> foreignApplications(const SimHome& home) {
  std::vector<ForeignApplication> applications;
  auto apps = readStateFile(home.path("apps.json"));
  if (!apps || !apps->is_object()) return applications;
  for (const auto& entry : apps->value("apps", json::Json::array())) {
    if (entryRuns(entry)) applications.push_back(applicationOf(entry, *apps));
  }
  return applications;
}

std::optional<std::string> foreignBundleOf(const SimHome& home, pid_t pid) {
  for (const auto& application : foreignApplications(home)) {
    if (application.pid == pid) return application.bundleID;
  }
  return std::nullopt;
}

std::optional<std::string> axFacility(const std::string& bundleID) {
  if (bundleID.empty() || bundleID.size() > 200 || bundleID.front() == '.') return std::nullopt;
  for (const char c : bundleID) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == '_';
    if (!allowed) return std::nullopt;
  }
  return "ax/" + bundleID;
}

Expected<LaunchedApplication> launchApplication(Transaction& transaction, const std::string& bundleID,
                                                const std::string& bundlePath, bool activates, bool hides,
                                                const json::Json& info, std::optional<ActivationPolicy> policy) {
  if (!transaction.has("apps")) transaction.create("apps", initialAppsDocument());
  auto edited = transaction.edit("apps");
  if (!edited) return Unexpected{edited.error()};
  json::Json& apps = **edited;
  sweepApplications(apps);
  for (auto& entry : apps["apps"]) {
    if (entry.value("bundleID", std::string()) != bundleID) continue;
    if (activates) {
      apps["frontmost"] = entry["pid"];
      entry["hidden"] = false;
    }
    if (info.is_object() && !info.empty()) entry["info"] = info;
    if (policy) entry["activationPolicy"] = policyName(*policy);
    return LaunchedApplication{applicationOf(entry, apps), false};
  }
  const std::vector<std::string> environment = {"HOME=" + transaction.home().home(), "PATH=/usr/bin:/bin"};
  const auto pid = spawnProgram(simProgram(), {"app-stub", "--home", transaction.home().home()}, environment,
                                ChildStreams{-1, -1, -1, true});
  if (!pid) return Unexpected{"cannot start the stub of " + bundleID + ": " + pid.error().message()};
  // The stub's parent reaps it as soon as it ends, so that its end is seen.
  std::thread([child = *pid] { ::waitpid(child, nullptr, 0); }).detach();
  const auto start = startTextOf(*pid);
  if (!start) return Unexpected{"the stub of " + bundleID + " ended at once"};
  json::Json entry = {{"pid", *pid},         {"start", *start},          {"bundleID", bundleID},
                      {"bundlePath", bundlePath}, {"finishedLaunching", true}, {"active", activates},
                      {"hidden", hides && !activates}, {"info", info.is_object() ? info : json::Json::object()},
                      {"activationPolicy", policyName(policy.value_or(ActivationPolicy::regular))}};
  if (activates) apps["frontmost"] = *pid;
  apps["apps"].push_back(entry);
  return LaunchedApplication{applicationOf(entry, apps), true};
}

Expected<bool> bringToFront(Transaction& transaction, const std::optional<std::string>& bundleID) {
  if (!transaction.has("apps")) {
    if (bundleID) return false;
    transaction.create("apps", initialAppsDocument());
  }
  auto edited = transaction.edit("apps");
  if (!edited) return Unexpected{edited.error()};
  json::Json& apps = **edited;
  sweepApplications(apps);
  if (!bundleID) {
    apps["frontmost"] = nullptr;
    return true;
  }
  for (auto& entry : apps["apps"]) {
    if (entry.value("bundleID", std::string()) != *bundleID) continue;
    apps["frontmost"] = entry["pid"];
    entry["hidden"] = false;
    return true;
  }
  return false;
}

std::optional<FrontApplication> frontApplication(const SimHome& home) {
  auto apps = readStateFile(home.path("apps.json"));
  if (!apps || !apps->is_object()) return std::nullopt;
  const json::Json frontmost = apps->value("frontmost", json::Json());
  if (!frontmost.is_number_integer()) return std::nullopt;
  for (const auto& entry : apps->value("apps", json::Json::array())) {
    if (!entryRuns(entry) || entry["pid"] != frontmost) continue;
    const json::Json info = entry.value("info", json::Json::object());
    return FrontApplication{applicationOf(entry, *apps), info.is_object() ? info : json::Json::object()};
  }
  return std::nullopt;
}

Expected<bool> quitApplication(Transaction& transaction, const std::string& bundleID) {
  if (!transaction.has("apps")) return false;
  auto edited = transaction.edit("apps");
  if (!edited) return Unexpected{edited.error()};
  json::Json& apps = **edited;
  sweepApplications(apps);
  bool quit = false;
  for (const auto& entry : apps["apps"]) {
    if (entry.value("bundleID", std::string()) != bundleID) continue;
    ::kill(entry["pid"].get<pid_t>(), SIGTERM);
    quit = true;
  }
  if (!quit) return false;
  // The entries go now; the processes end on the signal.
  json::Json kept = json::Json::array();
  for (const auto& entry : apps["apps"]) {
    if (entry.value("bundleID", std::string()) != bundleID) kept.push_back(entry);
  }
  apps["apps"] = std::move(kept);
  sweepApplications(apps);
  return true;
}

int runApplicationStub(const SimHome& home) {
  while (home.folderExists()) std::this_thread::sleep_for(std::chrono::seconds(2));
  return 0;
}

}  // namespace tw::platform::sim
