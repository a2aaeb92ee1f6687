#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "base/quorvane_error.hpp"
#include "connection_menu/apple_trackpad_display_wake.hpp"
#include "platform/mac/input/event_taps.hpp"
#include "platform/mac/input/hid_devices.hpp"
#include "platform/mac/input/multitouch.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

class DisplayWakeEventStream;

// Reports, once per start, the first input a person makes at this Mac with
// a physical device while the displays are blanked: a key press, a button,
// pointer motion, scrolling or a new touch on a trackpad. Three watchers feed
// the one report: the HID devices, a listen-only session event tap and the
// trackpads. Input made by processes, input from virtual devices and input
// in the first 0.5 s are ignored. Only kinds of input are counted: no key
// code or character reaches a record. Everything here belongs to the main
// thread.
class PhysicalDisplayWake {
 public:
  struct Environment {
    platform::HidDevices& hid;
    platform::EventTaps& taps;
    platform::Multitouch& multitouch;
    const platform::Clock& clock;
    std::string bundleID;  // whose Input Monitoring grant counts

    // This process's Mac, for the running bundle.
    static Environment system();
  };

  explicit PhysicalDisplayWake(Environment environment = Environment::system());
  ~PhysicalDisplayWake();
  PhysicalDisplayWake(const PhysicalDisplayWake&) = delete;
  PhysicalDisplayWake& operator=(const PhysicalDisplayWake&) = delete;

  // Starts all three watchers (closing an earlier watch first); `callback`
  // is called at most once, on the main thread, for the first accepted input.
  Expected<void, QuorvaneError> start(std::function<void()> callback);
  // Stops all three; safe when not started and more than once. Records stay.
  void close();

  // The Input Monitoring check alone; it never asks the user.
  static Expected<void, QuorvaneError> checkAccess(Environment environment = Environment::system());

  json::Json diagnostics();

  bool monitoring() const { return manager_ != nullptr; }
  int deviceCount() const { return deviceCount_; }
  const std::vector<int32_t>& deviceErrors() const { return deviceErrors_; }
  const std::string& access() const { return access_; }

 private:
  void addDevice(const platform::HidDeviceProperties& device);
  void removeDevice(const std::string& registryID);
  void input(const platform::HidInputValue& value);
  void streamReceived(const std::string& kind, double time);
  void fire();
  double uptimeSeconds() const;

  Environment environment_;
  std::unique_ptr<platform::HidManager> manager_;
  std::map<std::string, platform::HidDeviceProperties> devices_;
  std::vector<int32_t> deviceErrors_;
  std::function<void()> callback_;
  uint64_t started_ = 0;
  double armedAfter_ = 0;
  bool fired_ = false;
  std::map<std::string, json::Json> deviceRecords_;
  AppleTrackpadDisplayWake trackpad_;
  std::shared_ptr<DisplayWakeEventStream> eventStream_;
  json::Json streamRecords_ = json::Json::object();
  std::string access_ = "notStarted";
  int deviceCount_ = 0;
  // What queued deliveries hold of the watcher: gone once it is.
  std::shared_ptr<PhysicalDisplayWake*> self_ = std::make_shared<PhysicalDisplayWake*>(this);
};

}  // namespace tw
