#include "platform/sim/input/sim_global_event_monitors.hpp"

#include <unistd.h>

#include <QSocketNotifier>
#include <cstdio>
#include <memory>

#include "platform/sim/input/sim_input.hpp"

namespace tw::platform::sim {

namespace {

class SimGlobalEventMonitor final : public GlobalEventMonitor {
 public:
  SimGlobalEventMonitor(SimHome home, InputRegistration registration, GlobalEventMonitors::Handler handler)
      : home_(std::move(home)), registration_(std::move(registration)), handler_(std::move(handler)),
        notifier_(std::make_unique<QSocketNotifier>(registration_.socket.get(), QSocketNotifier::Read)) {
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { receive(); });
  }

  ~SimGlobalEventMonitor() override {
    // The handler may remove its own monitor: the notifier goes once its call returns.
    *alive_ = false;
    notifier_->setEnabled(false);
    QObject::disconnect(notifier_.get(), nullptr, nullptr, nullptr);
    notifier_.release()->deleteLater();
    withdrawInputRegistration(home_, "globalMonitors", registration_.id);
    ::unlink(registration_.path.c_str());
  }

 private:
  void receive() {
    while (true) {
      const auto message = receiveInputDatagram(registration_.socket.get());
      if (!message) return;
      if (!message->contains("type")) continue;
      GlobalMouseEvent event;
      event.type = message->value("type", 0u);
      event.timestamp = message->value("timestamp", 0.0);
      // A copy: the handler may destroy this monitor.
      const auto alive = alive_;
      auto handler = handler_;
      handler(event);
      if (!*alive) return;
    }
  }

  SimHome home_;
  InputRegistration registration_;
  GlobalEventMonitors::Handler handler_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<GlobalEventMonitor> SimGlobalEventMonitors::add(uint64_t mask, Handler handler) {
  if (!home_ || !home_->folderExists() || !handler) return nullptr;
  char maskText[32];
  std::snprintf(maskText, sizeof(maskText), "0x%llX", static_cast<unsigned long long>(mask));
  auto registration = registerInputListener(*home_, "globalMonitors", "global", {{"mask", maskText}});
  if (!registration) return nullptr;
  return std::make_unique<SimGlobalEventMonitor>(*home_, std::move(*registration), std::move(handler));
}

}  // namespace tw::platform::sim

namespace tw::platform {

GlobalEventMonitors& GlobalEventMonitors::system() {
  static sim::SimGlobalEventMonitors facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
