#include "connection_menu/physical_display_wake.hpp"

#include "bundle/app_bundle.hpp"
#include "bundle/app_text.hpp"
#include "connection_menu/display_wake_event_stream.hpp"
#include "connection_menu/physical_display_wake_policy.hpp"
#include "connection_menu/wake_record_counter.hpp"
#include "platform/runtime/tasks/main_thread.hpp"

namespace tw {

namespace {

constexpr const char* kAccessMessage =
    "마우스·키보드로 화면을 켜려면 시스템 설정 → 개인정보 보호 및 보안 → 입력 모니터링에서 Tarnwick Background를 허용해 "
    "주세요.";
constexpr const char* kStreamMessage = "화면을 다시 켤 입력 감시를 시작하지 못했습니다. 입력 모니터링 권한을 확인해 주세요.";

bool physicalDevice(const platform::HidDeviceProperties& device) {
  return PhysicalDisplayWakePolicy::physical(device.transport.value_or(""), device.virtualDevice.value_or(0) != 0,
                                             device.product.value_or(""));
}

}  // namespace

PhysicalDisplayWake::Environment PhysicalDisplayWake::Environment::system() {
  return {platform::HidDevices::system(), platform::EventTaps::system(), platform::Multitouch::system(),
          platform::Clock::system(), AppBundle::main().identifier().value_or("")};
}

PhysicalDisplayWake::PhysicalDisplayWake(Environment environment)
    : environment_(std::move(environment)), trackpad_(environment_.multitouch, environment_.clock) {}

PhysicalDisplayWake::~PhysicalDisplayWake() { close(); }

double PhysicalDisplayWake::uptimeSeconds() const {
  return std::chrono::duration<double>(environment_.clock.uptime()).count();
}

Expected<void, QuorvaneError> PhysicalDisplayWake::checkAccess(Environment environment) {
  if (environment.hid.listenAccess(environment.bundleID) != platform::ListenAccess::granted) {
    return Unexpected{QuorvaneError(kAccessMessage)};
  }
  return {};
}

Expected<void, QuorvaneError> PhysicalDisplayWake::start(std::function<void()> callback) {
  close();
  const auto access = environment_.hid.listenAccess(environment_.bundleID);
  access_ = access == platform::ListenAccess::granted  ? "granted"
            : access == platform::ListenAccess::denied ? "denied"
                                                       : "unknown";
  if (access != platform::ListenAccess::granted) return Unexpected{QuorvaneError(kAccessMessage)};

  manager_ = environment_.hid.createManager();
  callback_ = std::move(callback);
  started_ = static_cast<uint64_t>(environment_.clock.uptime().count());
  armedAfter_ = uptimeSeconds() + 0.5;
  fired_ = false;
  deviceErrors_.clear();
  deviceRecords_.clear();
  streamRecords_ = {{"opened", false}, {"observedCount", 0}, {"acceptedCount", 0}};

  const std::weak_ptr<PhysicalDisplayWake*> self = self_;
  auto stream = DisplayWakeEventStream::make(environment_.taps, environment_.bundleID, environment_.clock, armedAfter_,
                                             [self](const std::string& kind, double time) {
                                               platform::postToMainThread([self, kind, time] {
                                                 if (const auto watcher = self.lock()) {
                                                   (*watcher)->streamReceived(kind, time);
                                                 }
                                               });
                                             });
  if (!stream->start()) {
    close();
    return Unexpected{QuorvaneError(kStreamMessage)};
  }
  eventStream_ = std::move(stream);
  streamRecords_["opened"] = true;

  const int32_t rc = manager_->open({
      .matched = [this](const platform::HidDeviceProperties& device) { addDevice(device); },
      .removed = [this](const std::string& registryID) { removeDevice(registryID); },
      .input = [this](const platform::HidInputValue& value) { input(value); },
  });
  if (rc != 0) {
    close();
    return Unexpected{QuorvaneError(AppText::format("Couldn’t start monitoring input (%d).", {int64_t{rc}}))};
  }
  for (const auto& device : manager_->devices()) addDevice(device);
  trackpad_.start([self] {
    if (const auto watcher = self.lock()) {
      if ((*watcher)->manager_ && !(*watcher)->fired_) (*watcher)->fire();
    }
  });
  return {};
}

void PhysicalDisplayWake::addDevice(const platform::HidDeviceProperties& device) {
  if (!manager_ || !physicalDevice(device) || device.registryID == "0") return;
  if (devices_.count(device.registryID) != 0) return;
  const int32_t rc = manager_->openDevice(device.registryID);
  deviceRecords_[device.registryID] = {{"registryID", device.registryID},
                                       {"product", device.product.value_or("")},
                                       {"transport", device.transport.value_or("")},
                                       {"openResult", rc},
                                       {"opened", rc == 0}};
  if (rc != 0) {
    if (std::find(deviceErrors_.begin(), deviceErrors_.end(), rc) == deviceErrors_.end()) deviceErrors_.push_back(rc);
    return;
  }
  devices_[device.registryID] = device;
  deviceCount_ = static_cast<int>(devices_.size());
}

void PhysicalDisplayWake::removeDevice(const std::string& registryID) {
  if (devices_.erase(registryID) == 0) return;
  if (manager_) manager_->closeDevice(registryID);
  deviceCount_ = static_cast<int>(devices_.size());
  if (const auto record = deviceRecords_.find(registryID); record != deviceRecords_.end()) {
    record->second["opened"] = false;
  }
}

void PhysicalDisplayWake::input(const platform::HidInputValue& value) {
  if (!manager_ || fired_) return;
  const auto device = devices_.find(value.registryID);
  if (device == devices_.end() || !physicalDevice(device->second)) return;
  const auto record = deviceRecords_.find(value.registryID);
  const auto count = [&](const std::string& name) {
    if (record != deviceRecords_.end()) addWakeCount(record->second, name.c_str());
  };
  count("inputCount");
  const auto kind = PhysicalDisplayWakePolicy::activityKind(value.page, value.usage, value.value, value.relative);
  if (!kind) return;
  count(*kind + "Count");
  if (uptimeSeconds() >= armedAfter_ && value.timestamp > started_) {
    count("acceptedCount");
    fire();
  } else {
    count("initialIgnoredCount");
  }
}

void PhysicalDisplayWake::streamReceived(const std::string& kind, double time) {
  if (!manager_ || fired_) return;
  addWakeCount(streamRecords_, "observedCount");
  if (time >= armedAfter_ || kind == "observerUnavailable") {
    addWakeCount(streamRecords_, "acceptedCount");
    streamRecords_["lastKind"] = kind;
    fire();
  }
}

void PhysicalDisplayWake::fire() {
  fired_ = true;
  // Queued, so that a report that closes the watcher never runs inside the
  // device or trackpad call that made it.
  if (!callback_) return;
  platform::postToMainThread([self = std::weak_ptr<PhysicalDisplayWake*>(self_), callback = callback_] {
    if (self.lock()) callback();
  });
}

void PhysicalDisplayWake::close() {
  if (eventStream_) {
    eventStream_->close();
    eventStream_.reset();
    streamRecords_["opened"] = false;
  }
  trackpad_.close();
  if (manager_) {
    for (const auto& [registryID, device] : devices_) {
      manager_->closeDevice(registryID);
      if (const auto record = deviceRecords_.find(registryID); record != deviceRecords_.end()) {
        record->second["opened"] = false;
      }
    }
    devices_.clear();
    deviceCount_ = 0;
    manager_->close();
    manager_.reset();
    callback_ = nullptr;
  }
}

json::Json PhysicalDisplayWake::diagnostics() {
  json::Json devices = json::Json::array();
  for (const auto& [registryID, record] : deviceRecords_) devices.push_back(record);
  return {{"access", access_},
          {"monitoring", monitoring()},
          {"physicalDeviceCount", deviceCount_},
          {"deviceOpenErrors", deviceErrors_},
          {"devices", std::move(devices)},
          {"appleTrackpad",
           {{"available", trackpad_.available()}, {"monitoring", trackpad_.monitoring()}, {"devices", trackpad_.records()}}},
          {"systemInput", streamRecords_}};
}

}  // namespace tw
