#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/mac/input/multitouch.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The simulated Mac's trackpads: input.json's "multitouch"."devices"
// (address, registryID, transport, product, virtual, startStatus). The
// framework is there only while that list is not empty. Starting a device
// answers its "startStatus"; the first started device registers this process
// in "multitouchClients" with a datagram socket, on which `tarnwick-sim input
// touch` sends contact paths. A thread of the framework's own reads them and
// calls the started devices' callbacks.
class SimMultitouch final : public Multitouch {
 public:
  explicit SimMultitouch(std::optional<SimHome> home) : home_(std::move(home)) {}
  bool available() override;
  std::vector<MultitouchDevice> devices() override;
  int32_t start(uint64_t device, PathCallback callback) override;
  void stop(uint64_t device) override;

 private:
  struct Shared {
    std::mutex lock;
    std::map<uint64_t, PathCallback> callbacks;
  };
  bool listen();

  std::optional<SimHome> home_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  bool listening_ = false;
};

}  // namespace tw::platform::sim
