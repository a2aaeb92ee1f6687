#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "platform/mac/displays/display_reconfiguration.hpp"
#include "platform/mac/services/notification_bus.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// Reconfiguration callbacks of a simulated Mac. The first registration binds
// a socket on the Mac's bus and starts one listener thread, which turns each
// announced change of displays into callbacks: per changed display, first
// with bit 0, then with its change flags. Registration consults the fault
// "api:displayReconfiguration.register": a rule's "status" is returned
// instead. Without a Mac (no home) registration fails with status 1000.
// After the callbacks of a change, the screen-parameters observers are told
// on the main thread, the Mac's "screenParametersDelayMs" later.
class SimDisplayReconfiguration final : public DisplayReconfiguration {
 public:
  explicit SimDisplayReconfiguration(std::optional<SimHome> home) : home_(std::move(home)) {}
  ~SimDisplayReconfiguration() override;

  int32_t registerCallback(DisplayReconfigurationCallback callback, void* user) override;
  int32_t removeCallback(DisplayReconfigurationCallback callback, void* user) override;
  std::shared_ptr<void> observeScreenParameters(std::function<void()> handler) override;

 private:
  using Registration = std::pair<DisplayReconfigurationCallback, void*>;

  Expected<void> startListening();
  void listen();
  void deliver(const DistributedNotification& announcement);

  std::optional<SimHome> home_;
  std::mutex mutex_;  // guards the members below, never held while a callback runs
  std::vector<Registration> registrations_;
  std::vector<std::weak_ptr<std::function<void()>>> screenObservers_;
  std::optional<BusReceiver> receiver_;
  UniqueFd wake_;  // an eventfd that ends the listener
  std::thread listener_;
  std::atomic<bool> stopping_{false};
};

}  // namespace tw::platform::sim
