#include "app/mac_power_settings_model.hpp"

#include "controller/model/quorvane_model.hpp"

namespace tw {

MacPowerSettingsModel::MacPowerSettingsModel(QuorvaneModel* owner) : owner_(owner) {}

MacPowerSettingsModel::~MacPowerSettingsModel() = default;

QuorvaneModel* MacPowerSettingsModel::owner() const { return owner_.data(); }

void MacPowerSettingsModel::setLoginStatus(platform::LoginItemStatus status) {
  loginStatus_ = status;
  Q_EMIT loginStatusChanged();
}

void MacPowerSettingsModel::performRotation(const DisplayRotationChange& change, const std::string& address) {
  (void)change;
  (void)address;
}

QCoro::Task<> MacPowerSettingsModel::finishPendingOperation() { co_return; }

}  // namespace tw
