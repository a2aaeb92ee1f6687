#include "platform/sim/input/sim_multitouch.hpp"

#include <poll.h>
#include <unistd.h>

#include <thread>

#include "platform/sim/input/sim_hid_devices.hpp"
#include "platform/sim/input/sim_input.hpp"

namespace tw::platform::sim {

namespace {

json::Json multitouchDevices(const std::optional<SimHome>& home) {
  if (!home || !home->folderExists()) return json::Json::array();
  const json::Json input = readInput(*home);
  const auto multitouch = input.find("multitouch");
  if (multitouch == input.end() || !multitouch->is_object()) return json::Json::array();
  const auto devices = multitouch->find("devices");
  return devices != multitouch->end() && devices->is_array() ? *devices : json::Json::array();
}

}  // namespace

bool SimMultitouch::available() { return !multitouchDevices(home_).empty(); }

std::vector<MultitouchDevice> SimMultitouch::devices() {
  std::vector<MultitouchDevice> list;
  for (const auto& entry : multitouchDevices(home_)) {
    const auto properties = hidDeviceFrom(entry);
    list.push_back({entry.value("address", uint64_t{0}), properties.registryID, properties.transport,
                    properties.product, properties.virtualDevice});
  }
  return list;
}

bool SimMultitouch::listen() {
  if (listening_) return true;
  auto registration = registerInputListener(*home_, "multitouchClients", "touch");
  if (!registration) return false;
  listening_ = true;
  // The framework's own thread, for the life of the process.
  std::thread([shared = shared_, fd = std::make_shared<UniqueFd>(std::move(registration->socket))] {
    for (;;) {
      pollfd ready{fd->get(), POLLIN, 0};
      if (::poll(&ready, 1, -1) < 0) continue;
      while (const auto message = receiveInputDatagram(fd->get())) {
        const uint64_t device = message->value("device", uint64_t{0});
        PathCallback callback;
        {
          std::lock_guard guard(shared->lock);
          if (const auto found = shared->callbacks.find(device); found != shared->callbacks.end()) {
            callback = found->second;
          }
        }
        if (callback) callback(device, message->value("path", 0), message->value("state", 0));
      }
    }
  }).detach();
  return true;
}

int32_t SimMultitouch::start(uint64_t device, PathCallback callback) {
  for (const auto& entry : multitouchDevices(home_)) {
    if (entry.value("address", uint64_t{0}) != device) continue;
    const int32_t status = entry.value("startStatus", 0);
    if (status != 0) return status;
    if (!listen()) return -1;
    std::lock_guard guard(shared_->lock);
    shared_->callbacks[device] = std::move(callback);
    return 0;
  }
  return -1;
}

void SimMultitouch::stop(uint64_t device) {
  std::lock_guard guard(shared_->lock);
  shared_->callbacks.erase(device);
}

}  // namespace tw::platform::sim

namespace tw::platform {

// The framework is private and absent on Linux: only the stand-in answers.
Multitouch& Multitouch::system() {
  static sim::SimMultitouch facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
