// The workspace of the simulated Mac: the applications of this user's session
// (this Mac's processes whose programs lie in a bundle, and the applications
// the Mac's state plays), the one in front, and opening an application.

#include "platform/mac/apps/workspace.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/processes/home_processes.hpp"
#include "platform/runtime/processes/proc_info.hpp"
#include "platform/sim/apps/sim_apps.hpp"
#include "platform/sim/apps/sim_workspace.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/launch_records.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

Expected<std::string> launchedFolder() {
  auto run = runFolder();
  if (!run) return run;
  const std::string folder = *run + "/launched";
  if (auto made = makePrivateDirectory(folder); !made) return Unexpected{made.error()};
  return folder;
}

// What a launch marker holds: the process's start, which never changes.
std::string launchMarkerText(const ProcessStart& start) {
  return start.bootID + " " + std::to_string(start.startTicks) + "\n";
}

// The innermost bundle whose "Contents/" tree holds `executable`.
std::optional<std::string> bundleHolding(const fs::path& executable) {
  for (fs::path folder = executable.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
    if (folder.filename() == "Contents" && folder.parent_path().extension() == ".app") {
      return folder.parent_path().string();
    }
  }
  return std::nullopt;
}

bool markedFinishedLaunching(const std::string& folder, const ProcessStart& start) {
  std::ifstream in(folder + "/" + std::to_string(start.pid));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text == launchMarkerText(start);
}

}  // namespace

std::vector<RunningApplication> Workspace::runningApplications() {
  std::vector<RunningApplication> applications;
  const auto home = thisProcessHome();
  if (!home) return applications;
  const auto launched = launchedFolder();
  for (const ProcessStart& start : processesOfHome(*home)) {
    const pid_t pid = start.pid;
    std::error_code unreadable;
    const auto executable = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", unreadable);
    if (unreadable) continue;
    const auto bundle = bundleHolding(executable);
    if (!bundle) continue;
    // The start is read again: a process that ended meanwhile is left out.
    if (processStart(pid) != start) continue;
    applications.push_back({pid, *bundle, executable.string(), launched && markedFinishedLaunching(*launched, start),
                            sim::bundleIdentifierAt(*bundle)});
  }
  if (const auto mac = sim::SimHome::ofThisProcess()) {
    for (const auto& foreign : sim::foreignApplications(*mac)) {
      RunningApplication application{foreign.pid, foreign.bundlePath, {}, true, foreign.bundleID};
      application.active = foreign.active;
      application.hidden = foreign.hidden;
      application.activationPolicy = foreign.activationPolicy;
      applications.push_back(std::move(application));
    }
    std::sort(applications.begin(), applications.end(),
              [](const RunningApplication& a, const RunningApplication& b) { return a.pid < b.pid; });
  }
  return applications;
}

std::optional<FrontmostApplication> Workspace::frontmost() {
  const auto mac = sim::SimHome::ofThisProcess();
  if (!mac) return std::nullopt;
  const auto front = sim::frontApplication(*mac);
  if (!front) return std::nullopt;
  FrontmostApplication frontmost;
  frontmost.application = {front->application.pid, front->application.bundlePath, {}, true, front->application.bundleID};
  frontmost.application.active = true;
  frontmost.application.hidden = front->application.hidden;
  frontmost.application.activationPolicy = front->application.activationPolicy;
  // Each key is stored with its kind: {"string": ...} or {"bool": ...}.
  const auto typed = [&](const char* key, const char* kind) -> const json::Json* {
    const auto entry = front->info.find(key);
    if (entry == front->info.end() || !entry->is_object()) return nullptr;
    const auto value = entry->find(kind);
    return value == entry->end() ? nullptr : &*value;
  };
  if (const json::Json* category = typed("LSApplicationCategoryType", "string"); category && category->is_string()) {
    frontmost.categoryType = category->get<std::string>();
  }
  if (const json::Json* gameMode = typed("LSSupportsGameMode", "bool"); gameMode && gameMode->is_boolean()) {
    frontmost.supportsGameMode = gameMode->get<bool>();
  }
  return frontmost;
}

Expected<void> Workspace::markFinishedLaunching() {
  const auto folder = launchedFolder();
  if (!folder) return Unexpected{folder.error()};
  const auto start = processStart(::getpid());
  if (!start) return Unexpected{std::string("cannot read this process's start")};
  return writeFileAtomically(*folder + "/" + std::to_string(start->pid), launchMarkerText(*start), 0600);
}

Expected<std::optional<pid_t>> Workspace::openApplication(const std::string& url,
                                                         const std::vector<std::string>& arguments, bool activates,
                                                         bool hides) {
  sim::LaunchRecord record{"workspace", {}, {}, activates, hides, {}, std::nullopt, ::getpid()};
  const auto mac = sim::SimHome::ofThisProcess();
  // The system may decline to open an application at all; the simulated Mac
  // stages that as a fault on the call, matched on "url".
  if (mac && mac->folderExists() &&
      sim::consultApiFault(*mac, "api:workspace.openApplication", {{}, {{"url", url}}}).failedStatus) {
    record.target = macFormOfPath(url);
    record.arguments = arguments;
    record.result = "refused";
    sim::recordLaunch(mac, record);
    return Unexpected{"The application " + url + " cannot be opened."};
  }
  auto opened = sim::openApplicationBundle(mac, url, arguments, std::move(record));
  if (!opened) return Unexpected{opened.error()};
  return opened->pid;
}

}  // namespace tw::platform
