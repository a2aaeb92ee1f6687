// The installer's work once it knows it runs from its operation folder:
// the shutdown of the application and its helpers, the swap and the wait
// for the new build, each step blocking on the installer's main thread.

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>

#include "bundle/app_update_gate.hpp"
#include "update/public_update_installation.hpp"
#include "update/public_update_shutdown.hpp"

namespace tw {

namespace fs = std::filesystem;
using Installing = PublicUpdateInstallation::Installing;
using namespace std::chrono_literals;

namespace {

constexpr double kInstallerToolTimeout = 5;
constexpr double kInstallerOpenTimeout = 10;

std::string mainProgram(const fs::path& target) { return (target / "Contents/MacOS/Tarnwick").string(); }

Unexpected<PublicUpdateFailure> gateFailure(const AppUpdateGate::Error& error) {
  if (const auto* code = std::get_if<std::error_code>(&error)) return Unexpected{PublicUpdateFailure(*code)};
  return publicUpdateFailure(PublicUpdateError::installation);
}

PublicUpdateResult<void> markDraining(const Installing& installing, bool draining) {
  if (auto changed = AppUpdateGate::change(installing.gate, installing.pid, draining); !changed) {
    return gateFailure(changed.error());
  }
  return {};
}

// `status`, where any exit status but 0 is installation; the output text.
PublicUpdateResult<std::string> installerCommand(const Installing& installing, const std::string& executable,
                                                 const std::vector<std::string>& arguments, double timeout) {
  const auto ran = installing.tools.status(executable, arguments, timeout);
  if (!ran) return Unexpected{ran.error()};
  if (ran->status != 0) return publicUpdateFailure(PublicUpdateError::installation);
  return ran->text;
}

PublicUpdateResult<std::vector<pid_t>> matching(const Installing& installing, std::string_view pattern) {
  return installing.tools.matching(std::string(pattern));
}

PublicUpdateResult<void> openInBackground(const Installing& installing) {
  auto opened = installerCommand(installing, "/usr/bin/open", {"-g", installing.target.string()},
                                 kInstallerOpenTimeout);
  if (!opened) return Unexpected{opened.error()};
  return {};
}

// The candidate and the installed build may still be swapped: the installed
// one is the build the installer was prepared for, and the candidate passes
// every check against it.
PublicUpdateResult<void> stillInstallable(const fs::path& candidate, int64_t expected, int64_t build,
                                          const std::string& version, const std::string& minimum,
                                          const Installing& installing) {
  const auto installed = PublicUpdateVerification::build(installing.target, installing.context);
  if (!installed) return Unexpected{installed.error()};
  if (auto same = PublicUpdateVerification::require(*installed == expected); !same) return same;
  return PublicUpdateVerification::candidate(candidate, installing.target, build, version, minimum, false,
                                             installing.context);
}

PublicUpdateResult<void> quitThenDrain(const Installing& installing) {
  if (auto quitted = installing.quit(installing); !quitted) return quitted;
  return installing.drain(installing);
}

}  // namespace

void PublicUpdateInstallation::sleepOn(const platform::Clock& clock, platform::Clock::Nanoseconds span) {
  const auto until = clock.uptime() + span;
  std::mutex lock;
  std::condition_variable woken;
  bool moved = false;
  const uint64_t waker = clock.addWaker([&] {
    const std::lock_guard guard(lock);
    moved = true;
    woken.notify_all();
  });
  for (auto now = clock.uptime(); now < until; now = clock.uptime()) {
    std::unique_lock guard(lock);
    woken.wait_for(guard, std::min<platform::Clock::Nanoseconds>(until - now, 250ms), [&] { return moved; });
    moved = false;
  }
  clock.removeWaker(waker);
}

PublicUpdateResult<void> PublicUpdateInstallation::quit(const Installing& installing) {
  for (int attempt = 0; attempt < quitAttempts; ++attempt) {
    const auto running = matching(installing, applicationPattern);
    if (!running) return Unexpected{running.error()};
    if (running->empty()) return {};
    // Whatever it answers, only the processes that remain count.
    (void)installerCommand(installing, mainProgram(installing.target), {"--quit"}, kInstallerToolTimeout);
    installing.sleep(500ms);
  }
  return publicUpdateFailure(PublicUpdateError::installation);
}

PublicUpdateResult<void> PublicUpdateInstallation::drain(const Installing& installing) {
  const std::string helper = (installing.target / "Contents/Helpers/Tarnwick Helper").string();
  if (auto locked = installerCommand(installing, helper, {"--update-lock", "drain", std::to_string(installing.pid)},
                                     kInstallerToolTimeout);
      !locked) {
    return Unexpected{locked.error()};
  }
  for (int attempt = 0; attempt < drainAttempts; ++attempt) {
    const auto signalled = installing.tools.status("/usr/bin/pkill", {"-TERM", "-f", std::string(terminationPattern)},
                                                   kInstallerToolTimeout);
    if (!signalled) return Unexpected{signalled.error()};
    // 0: some were asked to end, 1: none matched; anything else means the
    // pattern did not work.
    if (signalled->status != 0 && signalled->status != 1) return publicUpdateFailure(PublicUpdateError::verification);
    const auto helpers = matching(installing, helperPattern);
    if (!helpers) return Unexpected{helpers.error()};
    if (helpers->empty()) return {};
    installing.sleep(100ms);
  }
  return publicUpdateFailure(PublicUpdateError::installation);
}

PublicUpdateResult<void> PublicUpdateInstallation::ready(const Installing& installing, int64_t build) {
  if (auto cleared = markDraining(installing, false); !cleared) return cleared;
  const auto launchedAt = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(installing.clock->wallNow()).count());
  if (auto opened = openInBackground(installing); !opened) return opened;
  for (int attempt = 0; attempt < readinessAttempts; ++attempt) {
    const auto status =
        installerCommand(installing, mainProgram(installing.target), {"--runtime-status"}, kInstallerToolTimeout);
    if (status) {
      const auto running = matching(installing, applicationPattern);
      if (!running) return Unexpected{running.error()};
      if (PublicUpdateShutdown::ready(*status, build, launchedAt, *running, AppUpdateGate::Owner::current)) return {};
    }
    installing.sleep(200ms);
  }
  return publicUpdateFailure(PublicUpdateError::installation);
}

PublicUpdateResult<void> PublicUpdateInstallation::install(const fs::path& operation, int64_t expected, int64_t build,
                                                           const std::string& version, const std::string& minimum,
                                                           const Installing& installing) {
  const fs::path candidate = operation / "Tarnwick.app";
  const fs::path installer = operation / "installer.app";
  const auto& context = installing.context;
  if (auto whole = PublicUpdateVerification::bundle(installer, PublicUpdateVerification::policy, context); !whole) {
    return whole;
  }
  // The installed application changed since the installer was prepared.
  const auto own = PublicUpdateVerification::build(installer, context);
  if (!own) return Unexpected{own.error()};
  if (auto same = PublicUpdateVerification::require(*own == expected); !same) return same;
  if (auto checked = stillInstallable(candidate, expected, build, version, minimum, installing); !checked) {
    return checked;
  }

  if (auto taken = AppUpdateGate::begin(installing.gate, installing.pid); !taken) return gateFailure(taken.error());
  const auto running = matching(installing, applicationPattern);
  if (!running) {
    (void)AppUpdateGate::end(installing.gate, installing.pid);
    return Unexpected{running.error()};
  }

  auto outcome = PublicUpdateShutdown::prepare([&] { return markDraining(installing, true); },
                                               [&] { return installing.quit(installing); },
                                               [&] { return installing.drain(installing); });
  if (outcome) {
    PublicUpdateTransaction::Steps steps;
    steps.verify = [&](const fs::path& bundle, const fs::path&) {
      return stillInstallable(bundle, expected, build, version, minimum, installing);
    };
    steps.beforeSwap = [&] { return quitThenDrain(installing); };
    steps.readiness = [&] { return installing.readiness(installing, build); };
    steps.rollbackQuiesce = [&]() -> PublicUpdateResult<void> {
      if (auto marked = markDraining(installing, true); !marked) return marked;
      return quitThenDrain(installing);
    };
    steps.copy = installing.copy;
    outcome = PublicUpdateTransaction::run(candidate, installing.target, steps);
  }
  if (outcome) {
    (void)AppUpdateGate::end(installing.gate, installing.pid);
    return outcome;
  }
  // The person gets back the application that ran before; one that did not
  // run stays closed, and so does one that runs again already.
  if (!running->empty()) {
    const auto now = matching(installing, applicationPattern);
    if (now && now->empty()) {
      (void)markDraining(installing, false);
      (void)openInBackground(installing);
    }
  }
  (void)AppUpdateGate::end(installing.gate, installing.pid);
  return outcome;
}

}  // namespace tw
