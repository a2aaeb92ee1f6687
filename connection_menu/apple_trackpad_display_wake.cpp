#include "connection_menu/apple_trackpad_display_wake.hpp"

#include "connection_menu/wake_record_counter.hpp"
#include "platform/runtime/tasks/main_thread.hpp"

namespace tw {

AppleTrackpadDisplayWake::AppleTrackpadDisplayWake(platform::Multitouch& multitouch, const platform::Clock& clock)
    : multitouch_(multitouch), clock_(clock) {}

AppleTrackpadDisplayWake::~AppleTrackpadDisplayWake() { close(); }

double AppleTrackpadDisplayWake::uptimeSeconds() const {
  return std::chrono::duration<double>(clock_.uptime()).count();
}

void AppleTrackpadDisplayWake::start(std::function<void()> callback) {
  close();
  records_.clear();
  if (!multitouch_.available()) return;
  callback_ = std::move(callback);
  started_ = uptimeSeconds();
  armedAfter_ = started_ + 0.5;
  current_ = std::make_shared<AppleTrackpadDisplayWake*>(this);
  const std::weak_ptr<AppleTrackpadDisplayWake*> current = current_;
  const platform::Clock& clock = clock_;
  for (const auto& device : multitouch_.devices()) {
    if (!PhysicalDisplayWakePolicy::physical(device.transport.value_or(""), device.virtualDevice.value_or(0) != 0,
                                             device.product.value_or(""))) {
      continue;
    }
    const int32_t rc = multitouch_.start(device.address, [current, &clock](uint64_t address, int path, int state) {
      // On the framework's thread: only the time is read here.
      const double at = std::chrono::duration<double>(clock.uptime()).count();
      platform::postToMainThread([current, address, path, state, at] {
        if (const auto watcher = current.lock()) (*watcher)->receive(address, path, state, at);
      });
    });
    records_[device.address] = {{"registryID", device.registryID},
                                {"product", device.product.value_or("")},
                                {"startResult", rc},
                                {"opened", rc == 0}};
    if (rc == 0) {
      devices_[device.address] = true;
      policies_[device.address] = AppleTrackpadContactPolicy{};
    }
  }
}

void AppleTrackpadDisplayWake::receive(uint64_t device, int path, int state, double at) {
  if (devices_.count(device) == 0 || at < started_) return;
  auto& record = records_[device];
  addWakeCount(record, "pathEventCount");
  if (policies_[device].receive(path, state, at >= armedAfter_)) {
    addWakeCount(record, "acceptedCount");
    if (callback_) callback_();
  }
}

void AppleTrackpadDisplayWake::close() {
  current_.reset();
  for (const auto& [device, started] : devices_) {
    multitouch_.stop(device);
    records_[device]["opened"] = false;
  }
  devices_.clear();
  policies_.clear();
  callback_ = nullptr;
}

json::Json AppleTrackpadDisplayWake::records() const {
  json::Json list = json::Json::array();
  for (const auto& [device, record] : records_) list.push_back(record);
  return list;
}

}  // namespace tw
