#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "base/json_coding.hpp"
#include "connection_menu/physical_display_wake_policy.hpp"
#include "platform/mac/input/multitouch.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

// The trackpad part of the physical input wake: the contact paths of every
// physical multitouch device, a contact policy each. Path events come on the
// framework's thread, which notes only the uptime and hands the rest to the
// main thread; everything here belongs to the main thread.
class AppleTrackpadDisplayWake {
 public:
  AppleTrackpadDisplayWake(platform::Multitouch& multitouch, const platform::Clock& clock);
  ~AppleTrackpadDisplayWake();

  // Starts watching every physical device, reporting a new touch after
  // arming through `callback`. Devices that do not start are only recorded.
  void start(std::function<void()> callback);
  void close();

  bool available() { return multitouch_.available(); }
  bool monitoring() const { return !devices_.empty(); }
  // The device records, by device address ascending.
  json::Json records() const;

 private:
  void receive(uint64_t device, int path, int state, double at);
  double uptimeSeconds() const;

  platform::Multitouch& multitouch_;
  const platform::Clock& clock_;
  std::map<uint64_t, bool> devices_;
  std::map<uint64_t, AppleTrackpadContactPolicy> policies_;
  std::map<uint64_t, json::Json> records_;
  std::function<void()> callback_;
  double started_ = 0;
  double armedAfter_ = 0;
  // Path events queued for the main thread find out through this whether
  // this watcher still takes them.
  std::shared_ptr<AppleTrackpadDisplayWake*> current_;
};

}  // namespace tw
