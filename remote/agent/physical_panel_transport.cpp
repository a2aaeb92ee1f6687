#include "remote/agent/physical_panel_transport.hpp"

namespace tw {

Expected<void, PhysicalPanelError> PhysicalPanelObservedTransport::setPower(const std::string& uuid,
                                                                            PhysicalPanelPower value) {
  if (value != PhysicalPanelPower::on) {
    if (auto heard = beforeSleep_(uuid, value); !heard) return Unexpected{heard.error()};
  }
  return base_.setPower(uuid, value);
}

}  // namespace tw
