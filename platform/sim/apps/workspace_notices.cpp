// The workspace's notices, from the simulated Mac's bus: one receiving
// socket per process, made by the first observer, delivering on the main
// loop to every observer whose token is still alive.

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/mac/apps/workspace.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/state/announcements.hpp"

namespace tw::platform {

namespace {

struct WorkspaceObserver {
  WorkspaceNotice notice;
  std::function<void()> handler;
};

// The process's listener, as the system's workspace centre is one per
// process. Touched on the main thread only.
struct WorkspaceNoticeCentre {
  std::unique_ptr<DistributedCenter> center;
  std::vector<std::weak_ptr<WorkspaceObserver>> observers;

  bool listen() {
    auto bus = notificationBusFolder();
    if (!bus) return false;
    // A process that moved to another Mac (a test's HOME) listens there.
    if (center && center->busFolder() == *bus) return true;
    auto made = std::make_unique<DistributedCenter>(*bus);
    if (!made->observe(sim::kWorkspaceAnnouncement, [this](const DistributedNotification& n) { deliver(n); })) {
      return false;
    }
    center = std::move(made);
    return true;
  }

  void deliver(const DistributedNotification& notification) {
    const auto event = notification.userInfo.find("event");
    if (event == notification.userInfo.end() || !event->is_string()) return;
    std::erase_if(observers, [](const auto& weak) { return weak.expired(); });
    const auto current = observers;  // a handler may add or drop observers
    for (const auto& weak : current) {
      const auto observer = weak.lock();
      if (observer && Workspace::noticeName(observer->notice) == event->get<std::string>()) observer->handler();
    }
  }
};

WorkspaceNoticeCentre& workspaceNoticeCentre() {
  // Lives as long as the process, like the system's centre.
  static auto* const centre = new WorkspaceNoticeCentre();
  return *centre;
}

}  // namespace

std::shared_ptr<void> Workspace::observe(WorkspaceNotice notice, std::function<void()> handler) {
  if (!handler) return nullptr;
  auto& centre = workspaceNoticeCentre();
  if (!centre.listen()) return nullptr;
  auto observer = std::make_shared<WorkspaceObserver>(WorkspaceObserver{notice, std::move(handler)});
  centre.observers.push_back(observer);
  return observer;
}

}  // namespace tw::platform
