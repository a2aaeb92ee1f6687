// This process's window as the simulated Mac's window server shows it to
// other processes: the Mac's record of the process's windows, and the moves
// of them that the Mac announces on its bus.

#include "platform/mac/apps/window_server.hpp"

#include <unistd.h>

#include <utility>

#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/apps/sim_window_server.hpp"
#include "platform/sim/state/announcements.hpp"
#include "platform/sim/state/sim_home.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform {

namespace {

Expected<sim::SimHome> thisMac() {
  auto home = sim::SimHome::ofThisProcess();
  if (!home) return Unexpected{std::string("this process runs on no simulated Mac")};
  return *home;
}

}  // namespace

WindowServer::WindowServer() = default;
WindowServer::~WindowServer() = default;

Expected<void> WindowServer::publish(const ServedWindow& window) {
  auto home = thisMac();
  if (!home) return Unexpected{home.error()};
  return sim::publishWindows(*home, ::getpid(), json::Json::array({sim::publishedWindowElement(window)}));
}

Expected<void> WindowServer::withdraw() {
  auto home = thisMac();
  if (!home) return Unexpected{home.error()};
  return sim::withdrawWindows(*home, ::getpid());
}

std::optional<std::pair<double, double>> WindowServer::position(int64_t number) const {
  auto home = thisMac();
  if (!home) return std::nullopt;
  const auto tree = sim::readStateFile(home->path(sim::processWindowsFacility(::getpid()) + ".json"));
  if (!tree || !tree->is_object() || !(*tree)["windows"].is_array()) return std::nullopt;
  for (const auto& window : (*tree)["windows"]) {
    if (!window.is_object() || window.value("windowNumber", int64_t{-1}) != number) continue;
    const json::Json position = window.value("position", json::Json());
    if (!position.is_array() || position.size() != 2 || !position[0].is_number() || !position[1].is_number()) {
      return std::nullopt;
    }
    return std::pair{position[0].get<double>(), position[1].get<double>()};
  }
  return std::nullopt;
}

Expected<void> WindowServer::observeMoves(std::function<void()> moved) {
  if (!center_) {
    auto bus = notificationBusFolder();
    if (!bus) return Unexpected{bus.error()};
    center_ = std::make_unique<DistributedCenter>(*bus);
  }
  const pid_t own = ::getpid();
  return center_->observe(sim::kWindowAnnouncement, [own, moved = std::move(moved)](const DistributedNotification& n) {
    if (n.userInfo.is_object() && n.userInfo.value("pid", pid_t{0}) == own) moved();
  });
}

}  // namespace tw::platform
