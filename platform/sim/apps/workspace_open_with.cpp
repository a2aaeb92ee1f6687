// Opening a URL with a chosen application on the simulated Mac, answered from
// a thread of the system's own.

#include <unistd.h>

#include <thread>

#include "platform/mac/apps/workspace.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "platform/sim/apps/sim_accessibility.hpp"
#include "platform/sim/apps/sim_apps.hpp"
#include "platform/sim/apps/sim_workspace.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/launch_records.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform {

namespace {

using Opened = Expected<std::optional<RunningApplication>>;

// The open itself, on a thread of the system's own: what the completion gets,
// or none when the system never answers.
std::optional<Opened> openWith(const std::string& url, const std::string& applicationURL,
                               const OpenConfiguration& configuration) {
  const std::string refusal = "The application " + applicationURL + " cannot be opened.";
  const auto mac = sim::SimHome::ofThisProcess();
  if (!mac || !mac->folderExists()) return Opened(Unexpected{refusal});
  sim::LaunchRecord record{"openURL", url, {applicationURL}, configuration.activates, configuration.hides, {},
                           std::nullopt, ::getpid()};
  const auto fault = sim::consultApiFault(*mac, "api:workspace.openURL", {{}, {{"url", url}}});
  if (fault.effect && fault.effect->value("hang", false)) {
    record.result = "refused";
    sim::recordLaunch(mac, record);
    return std::nullopt;
  }
  if (fault.effect && fault.effect->value("absent", false)) {
    record.result = "refused";
    sim::recordLaunch(mac, record);
    return Opened(std::nullopt);
  }
  if (fault.failedStatus || (fault.effect && fault.effect->contains("error"))) {
    record.result = "error";
    sim::recordLaunch(mac, record);
    const std::string named = fault.effect ? fault.effect->value("error", std::string()) : std::string();
    return Opened(Unexpected{named.empty() ? refusal : named});
  }
  const auto bundle = macPath(applicationURL, mac->home());
  const auto bundleID = bundle ? sim::bundleIdentifierAt(*bundle) : std::nullopt;
  auto transaction = bundleID ? sim::Transaction::begin(*mac) : Expected<sim::Transaction>(Unexpected{refusal});
  if (!transaction) {
    record.result = "error";
    sim::recordLaunch(mac, record);
    return Opened(Unexpected{refusal});
  }
  auto launched =
      sim::launchApplication(*transaction, *bundleID, applicationURL, configuration.activates, configuration.hides);
  if (launched) {
    if (auto scheduled = sim::scheduleOpenURLTree(*transaction, *bundleID, url); !scheduled) {
      launched = Unexpected{scheduled.error()};
    }
  }
  if (launched) {
    if (auto committed = transaction->commit(); !committed) launched = Unexpected{committed.error()};
  }
  if (!launched) {
    record.result = "error";
    sim::recordLaunch(mac, record);
    return Opened(Unexpected{refusal});
  }
  const auto& foreign = launched->application;
  record.result = launched->started ? "launched" : "alreadyRunning";
  record.pid = foreign.pid;
  sim::recordLaunch(mac, record);
  RunningApplication application{foreign.pid, foreign.bundlePath, {}, true, foreign.bundleID};
  application.active = foreign.active;
  application.hidden = foreign.hidden;
  application.activationPolicy = foreign.activationPolicy;
  return Opened(std::move(application));
}

}  // namespace

void Workspace::openURL(const std::string& url, const std::string& applicationURL,
                        const OpenConfiguration& configuration, OpenCompletion completion) {
  std::thread([url, applicationURL, configuration, completion = std::move(completion)]() mutable {
    auto opened = openWith(url, applicationURL, configuration);
    if (!opened) return;  // the system never answers
    postToMainThread([completion = std::move(completion), result = std::move(*opened)]() mutable {
      completion(std::move(result));
    });
  }).detach();
}

}  // namespace tw::platform
