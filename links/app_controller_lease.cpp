#include "links/app_controller_lease.hpp"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/clock/clock_span.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/files/run_folder.hpp"

namespace tw {
namespace {

// The least time between two quit requests to one controller, and the pause
// between two attempts.
constexpr std::chrono::nanoseconds kQuitRequestInterval = std::chrono::milliseconds(500);
constexpr std::chrono::nanoseconds kAttemptPause = std::chrono::milliseconds(50);

Unexpected<QuorvaneError> leaseFailure(std::string message) { return Unexpected{QuorvaneError(std::move(message))}; }

// Whether a controller keeps the lease from being taken in this attempt:
// with the lock held, the builds that do not take this lease have to go;
// without it, the lease-aware controllers that have finished launching
// (the present holder among them) are asked to.
std::vector<AppControllerLease::Controller> leaseBlockers(const std::vector<AppControllerLease::Controller>& running,
                                                          bool held) {
  std::vector<AppControllerLease::Controller> blockers;
  for (const auto& controller : running) {
    const bool blocks = held ? !controller.leaseAware : controller.leaseAware && controller.finishedLaunching;
    if (blocks) blockers.push_back(controller);
  }
  return blockers;
}

}  // namespace

Expected<AppControllerLease, QuorvaneError> AppControllerLease::acquire(const std::string& directory, bool allowSwitch,
                                                                        double timeout, const Controllers& controllers,
                                                                        const RequestQuit& requestQuit,
                                                                        const platform::Clock& clock,
                                                                        const Sleep& sleep) {
  // Missing folders are made owner-only; an existing folder is taken as it is.
  const auto made = platform::makePrivateDirectory(directory);
  if (!made && !std::filesystem::is_directory(directory)) return leaseFailure(made.error());
  auto file = platform::LockFile::open(directory + "/controller.lock");
  if (!file) {
    return leaseFailure(file.error().kind == platform::LockError::Kind::invalid
                            ? "앱 실행 잠금 파일을 확인하지 못했습니다."
                            : "앱 실행 상태를 확인하지 못했습니다.");
  }

  const std::chrono::nanoseconds start = clock.uptime();
  const std::chrono::nanoseconds deadline = allowSwitch ? start + platform::spanOfSeconds(timeout) : start;
  std::map<pid_t, std::chrono::nanoseconds> lastQuitRequest;
  bool held = false;
  for (;;) {
    if (!held) {
      const auto locked = file->lock(platform::LockMode::exclusive, platform::LockWait::tryOnce);
      if (!locked && locked.error().kind != platform::LockError::Kind::busy) {
        return leaseFailure("앱 실행 잠금을 얻지 못했습니다.");
      }
      held = locked.hasValue();
    }
    const auto blockers = leaseBlockers(controllers(), held);
    if (held && blockers.empty()) return AppControllerLease(std::move(file).value());
    if (!allowSwitch) break;

    const std::chrono::nanoseconds now = clock.uptime();
    for (const auto& blocker : blockers) {
      const auto last = lastQuitRequest.find(blocker.pid);
      if (last != lastQuitRequest.end() && now - last->second < kQuitRequestInterval) continue;
      requestQuit(blocker);
      lastQuitRequest[blocker.pid] = now;
    }
    if (deadline <= now) break;
    sleep(kAttemptPause);
    if (clock.uptime() >= deadline) break;
  }
  return leaseFailure("사용 중인 앱의 작업이 끝난 뒤 다시 실행해 주세요.");
}

std::vector<AppControllerLease::Controller> AppControllerLease::runningControllers() {
  std::vector<Controller> controllers;
  for (const auto& application : platform::Workspace::runningApplications()) {
    if (application.pid == ::getpid()) continue;
    bool loaded = false;
    const AppBundle bundle = AppBundle::at(application.bundleURL, &loaded);
    const auto bundleID = bundle.identifier();
    if (!loaded || !bundleID) continue;
    if (AppBuildScope::isSettingsClient(bundle)) continue;
    const auto executable = std::filesystem::path(application.executableURL).filename().string();
    const bool hasHelper = std::filesystem::exists(AppBuildScope::helperURL(bundle));
    if (!AppBuildScope::isController(bundleID, executable, bundle.text("QuorvaneBuildConfiguration"),
                                     bundle.text("QuorvaneBuildVariant").value_or(""), hasHelper)) {
      continue;
    }
    controllers.push_back({application.pid, *bundleID, bundle.integer("QuorvaneControllerLeaseVersion") == 1,
                           application.finishedLaunching});
  }
  return controllers;
}

void AppControllerLease::postQuitRequest(const Controller& controller) {
  const auto bus = platform::notificationBusFolder();
  if (!bus) return;
  // Delivery is best effort, as for every distributed notification: a
  // controller that misses one is asked again half a second later.
  (void)platform::DistributedCenter(*bus).post(controller.bundleID + ".quit");
}

void AppControllerLease::sleepFor(std::chrono::nanoseconds span) { std::this_thread::sleep_for(span); }

}  // namespace tw
