// The end of the monitor hardware: open to closed, once.

#include <qcoro/qcorofuture.h>

#include "monitors/monitor_hardware.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/displays/gamma.hpp"

namespace tw {

QCoro::Task<> MonitorHardware::close() {
  // Before the hop: a ramp or read-back running now stops at its next check
  // instead of holding the queue, and an interrupted ramp leaves no carry.
  transition_.stop();
  auto job = queue_.run([this] { closeNow(); });
  co_await job;
}

void MonitorHardware::closeNow() {
  closed_ = true;
  for (const auto& [id, dimming] : dimming_) {
    const auto endpoint = endpoints_.find(id);
    if (endpoint == endpoints_.end()) continue;
    const uint32_t number = endpoint->second.display.id;
    // Asleep is fine; another display behind the number is not.
    const auto facts = facilities_.displays->facts(number);
    if (!facts || !facts->online || facts->uuid != endpoint->second.display.uuid) continue;
    const auto current = gamma(number);
    // Tables another program set since are left alone.
    if (!current || !dimming.mayRestore(*current)) continue;
    // Nothing is left to do when the display refuses: its status is ignored.
    (void)facilities_.gamma->write(number, dimming.original.red, dimming.original.green, dimming.original.blue);
  }
  dimming_.clear();
  endpoints_.clear();
  burst_.discard();
  carry_.reset();
  lastOwnedBrightness_.clear();
}

}  // namespace tw
