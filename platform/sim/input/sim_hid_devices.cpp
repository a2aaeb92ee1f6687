#include "platform/sim/input/sim_hid_devices.hpp"

#include <unistd.h>

#include <QSocketNotifier>
#include <set>

#include "platform/sim/security/sim_permissions.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/input/sim_input.hpp"

namespace tw::platform::sim {

namespace {

// IOKit's "not permitted" and "no device" codes, as the HID manager answers.
constexpr int32_t kHidNotPermitted = static_cast<int32_t>(0xE00002E2);
constexpr int32_t kHidNoDevice = static_cast<int32_t>(0xE00002C0);

class SimHidManager final : public HidManager {
 public:
  explicit SimHidManager(std::optional<SimHome> home) : home_(std::move(home)) {}
  ~SimHidManager() override { close(); }

  int32_t open(Callbacks callbacks) override {
    if (!home_ || !home_->folderExists()) return kHidNotPermitted;
    if (const auto fault = consultApiFault(*home_, "api:hid.open", {}); fault.failedStatus) return *fault.failedStatus;
    auto registration = registerInputListener(*home_, "hidManagers", "hid");
    if (!registration) return kHidNotPermitted;
    id_ = registration->id;
    path_ = registration->path;
    socket_ = std::move(registration->socket);
    callbacks_ = std::move(callbacks);
    notifier_ = std::make_unique<QSocketNotifier>(socket_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { receive(); });
    return 0;
  }

  std::vector<HidDeviceProperties> devices() override {
    std::vector<HidDeviceProperties> list;
    if (!home_ || !socket_) return list;
    const json::Json devices = readInput(*home_).value("hidDevices", json::Json::array());
    for (const auto& device : devices) list.push_back(hidDeviceFrom(device));
    return list;
  }

  int32_t openDevice(const std::string& registryID) override {
    if (!home_ || !socket_) return kHidNoDevice;
    const json::Json devices = readInput(*home_).value("hidDevices", json::Json::array());
    for (const auto& device : devices) {
      if (device.value("registryID", std::string()) != registryID) continue;
      const auto status = device.value("openStatus", json::Json(0));
      const int32_t rc = status.is_number_integer() ? status.get<int32_t>() : 0;
      if (rc == 0) opened_.insert(registryID);
      return rc;
    }
    return kHidNoDevice;
  }

  void closeDevice(const std::string& registryID) override { opened_.erase(registryID); }

  void close() override {
    if (notifier_) {
      // This may run inside the notifier's own call: it goes once that returns.
      notifier_->setEnabled(false);
      QObject::disconnect(notifier_.get(), nullptr, nullptr, nullptr);
      notifier_.release()->deleteLater();
    }
    if (!socket_) return;
    socket_.reset();
    ::unlink(path_.c_str());
    opened_.clear();
    withdrawInputRegistration(*home_, "hidManagers", id_);
  }

 private:
  void receive() {
    // A callback may close the manager: nothing of it is touched after that.
    while (socket_) {
      const auto message = receiveInputDatagram(socket_.get());
      if (!message) return;
      const std::string kind = message->value("kind", std::string());
      if (kind == "matched" && callbacks_.matched) {
        callbacks_.matched(hidDeviceFrom((*message)["device"]));
      } else if (kind == "removed" && callbacks_.removed) {
        const std::string registryID = message->value("registryID", std::string());
        opened_.erase(registryID);
        callbacks_.removed(registryID);
      } else if (kind == "input" && callbacks_.input) {
        HidInputValue value;
        value.registryID = message->value("registryID", std::string());
        if (opened_.count(value.registryID) == 0) continue;  // only opened devices give values
        value.page = message->value("page", 0u);
        value.usage = message->value("usage", 0u);
        value.value = message->value("value", int64_t{0});
        value.relative = message->value("relative", false);
        value.timestamp = message->value("timestamp", uint64_t{0});
        callbacks_.input(value);
      }
    }
  }

  std::optional<SimHome> home_;
  std::string id_;
  std::string path_;
  UniqueFd socket_;
  std::unique_ptr<QSocketNotifier> notifier_;
  Callbacks callbacks_;
  std::set<std::string> opened_;
};

}  // namespace

HidDeviceProperties hidDeviceFrom(const json::Json& device) {
  HidDeviceProperties properties;
  if (!device.is_object()) return properties;
  properties.registryID = device.value("registryID", std::string());
  if (const auto transport = device.find("transport"); transport != device.end() && transport->is_string()) {
    properties.transport = transport->get<std::string>();
  }
  if (const auto product = device.find("product"); product != device.end() && product->is_string()) {
    properties.product = product->get<std::string>();
  }
  if (const auto isVirtual = device.find("virtual"); isVirtual != device.end()) {
    if (isVirtual->is_number_integer()) properties.virtualDevice = isVirtual->get<int64_t>();
    if (isVirtual->is_boolean()) properties.virtualDevice = isVirtual->get<bool>() ? 1 : 0;
  }
  return properties;
}

ListenAccess SimHidDevices::listenAccess(const std::string& bundleID) {
  return SimPermissions(home_).listenAccess(bundleID);
}

std::unique_ptr<HidManager> SimHidDevices::createManager() { return std::make_unique<SimHidManager>(home_); }

namespace {

class SimDeviceWatch final : public DeviceArrivals::Watch {
 public:
  SimDeviceWatch(SimHome home, InputRegistration registration, std::function<void(size_t)> arrived)
      : home_(std::move(home)),
        id_(std::move(registration.id)),
        path_(std::move(registration.path)),
        socket_(std::move(registration.socket)),
        arrived_(std::move(arrived)),
        notifier_(std::make_unique<QSocketNotifier>(socket_.get(), QSocketNotifier::Read)) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { receive(); });
  }

  ~SimDeviceWatch() override {
    // This may run inside the notifier's own call: it goes once that returns.
    notifier_->setEnabled(false);
    QObject::disconnect(notifier_.get(), nullptr, nullptr, nullptr);
    notifier_.release()->deleteLater();
    socket_.reset();
    ::unlink(path_.c_str());
    withdrawInputRegistration(home_, "deviceArrivals", id_);
  }

 private:
  void receive() {
    size_t count = 0;
    while (const auto message = receiveInputDatagram(socket_.get())) {
      if (message->value("kind", std::string()) == "matched") ++count;
    }
    // The callback may end this watch: nothing of it is touched afterwards.
    if (count > 0) arrived_(count);
  }

  SimHome home_;
  std::string id_;
  std::string path_;
  UniqueFd socket_;
  std::function<void(size_t)> arrived_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace

std::unique_ptr<DeviceArrivals::Watch> SimDeviceArrivals::watch(std::function<void(size_t count)> arrived) {
  const std::optional<SimHome> home = home_ ? home_ : SimHome::ofThisProcess();
  if (!home || !home->folderExists()) return nullptr;
  if (consultApiFault(*home, "api:deviceArrivals.watch", {}).failedStatus) return nullptr;
  // Only what is announced from now on reaches the new socket, so the
  // devices present now are drained by construction.
  auto registration = registerInputListener(*home, "deviceArrivals", "arrivals");
  if (!registration) return nullptr;
  return std::make_unique<SimDeviceWatch>(*home, std::move(*registration), std::move(arrived));
}

}  // namespace tw::platform::sim

namespace tw::platform {

HidDevices& HidDevices::system() {
  static sim::SimHidDevices facility(sim::SimHome::ofThisProcess());
  return facility;
}

DeviceArrivals& DeviceArrivals::system() {
  static sim::SimDeviceArrivals facility(std::nullopt);
  return facility;
}

}  // namespace tw::platform
