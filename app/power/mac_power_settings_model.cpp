#include "app/power/mac_power_settings_model.hpp"

#include <algorithm>
#include <utility>

#include "app/common/app_login_item.hpp"
#include "app/power/mac_power_text.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_text.hpp"
#include "contracts/display_rotation_contract.hpp"
#include "contracts/display_sleep_target.hpp"
#include "contracts/mac_power_contract.hpp"
#include "contracts/shortcut_settings_store.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace {

constexpr const char* kProbeOperation = "hello";
constexpr const char* kThisMacName = "This Mac";
constexpr const char* kOldHelper = "Update the helper on this Mac";
constexpr const char* kUnreadable = "Could not read Mac settings";
constexpr const char* kConflict = "Settings changed in macOS. Try again.";
constexpr const char* kRotationOfAnotherMac = "화면 회전 관측의 Mac을 확인할 수 없습니다.";

RPCRequest powerReadRequest(std::string_view operation) {
  RPCRequest request;
  request.operation = std::string(operation);
  return request;
}

// Removes a read's own entry from `reads` on every way out of the read.
struct PowerReadEnd {
  QPointer<MacPowerSettingsModel> self;
  std::string address;
  platform::CancellationToken token;
  ~PowerReadEnd() {
    if (!self) return;
    const auto found = self->reads.find(address);
    if (found != self->reads.end() && found->second == token) self->reads.erase(found);
  }
};

}  // namespace

MacPowerSettingsModel::MacPowerSettingsModel(QuorvaneModel* owner, std::optional<platform::UserDefaults> defaults)
    : localDefaults(defaults ? std::move(*defaults) : AppBuildScope::policyDefaults(AppBundle::main())),
      owner_(owner),
      loginStatus_(AppLoginItem::status(owner ? owner->environment().bundle : AppBundle::main())) {
  menuBarIconVisible = localDefaults.boolValue(menuBarIconKey).value_or(true);
  if (!owner_) return;
  // A store that cannot be read keeps the initial switches, without a message.
  if (auto stored = ShortcutSettingsStore(owner_->storage.string()).read()) acceptShortcutPreferences(*stored);
}

MacPowerSettingsModel::~MacPowerSettingsModel() = default;

QuorvaneModel* MacPowerSettingsModel::owner() const { return owner_.data(); }

void MacPowerSettingsModel::setLoginStatus(platform::LoginItemStatus status) {
  Q_EMIT willChange();
  loginStatus_ = status;
  Q_EMIT loginStatusChanged();
}

NotificationDismissKey MacPowerSettingsModel::notificationDismissKey() const {
  return dismissUsesControlEscape ? NotificationDismissKey::controlEscape : NotificationDismissKey::focus;
}

// ---- The host of a screen ----

std::optional<MacPowerSettingsModel::Host> MacPowerSettingsModel::host(const std::optional<std::string>& screenID) const {
  if (!owner_ || !screenID) return std::nullopt;
  const std::vector<Screen>& screens = owner_->screens;
  const auto screen =
      std::find_if(screens.begin(), screens.end(), [&](const Screen& each) { return each.id() == *screenID; });
  if (screen == screens.end() || !screen->isConnected()) return std::nullopt;
  const auto address = owner_->addresses.find(screen->device);
  if (address == owner_->addresses.end()) return std::nullopt;
  for (const Host& record : hosts.get()) {
    if (record.address == address->second) return record;
  }
  return std::nullopt;
}

// ---- Reading every Mac ----

void MacPowerSettingsModel::refresh() {
  if (closed_ || !owner_) return;
  if (!loginChanging) setLoginStatus(AppLoginItem::status(owner_->environment().bundle));

  // The page lists this Mac first, then the desk's other Macs in their order.
  auto targets = DisplaySleepTarget::configured(owner_->peers, owner_->coordinatorAddress);
  std::stable_partition(targets.begin(), targets.end(),
                        [](const DisplaySleepTarget& target) { return target.address.empty(); });

  std::vector<Host> next;
  next.reserve(targets.size());
  for (const DisplaySleepTarget& target : targets) {
    const auto& current = hosts.get();
    const auto kept = std::find_if(current.begin(), current.end(),
                                   [&](const Host& record) { return record.address == target.address; });
    if (kept != current.end()) {
      next.push_back(*kept);
    } else {
      next.push_back(Host{.address = target.address,
                          .name = target.address.empty() ? MacPowerText::string(kThisMacName) : target.name});
    }
  }
  hosts = std::move(next);

  const QPointer<MacPowerSettingsModel> self(this);
  for (const DisplaySleepTarget& target : targets) {
    if (!self || closed_) return;
    if (reads.contains(target.address)) continue;
    // The entry is in place before the read starts: a read that ends at once
    // removes it again.
    const platform::CancellationToken token;
    reads.emplace(target.address, token);
    read(self, target.address, readVersion(target.address), token);
  }
}

QCoro::Task<> MacPowerSettingsModel::read(QPointer<MacPowerSettingsModel> self, std::string address, int64_t version,
                                          platform::CancellationToken token) {
  const PowerReadEnd end{self, address, token};
  const auto wanted = [&] { return self && !self->closed_ && !token.isCancelled() && self->owner_; };
  if (!wanted()) co_return;

  const ControlContext context;
  auto probe = co_await self->owner_->rpc(address, powerReadRequest(kProbeOperation), context);
  if (!wanted()) co_return;
  if (!probe) {
    self->failRead(address, version, token, probe.error().errorDescription());
    co_return;
  }
  if (!offers(*probe, MacPowerContract::capability)) {
    self->failRead(address, version, token, MacPowerText::string(kOldHelper));
    co_return;
  }

  auto power = co_await self->owner_->rpc(address, powerReadRequest(MacPowerContract::read), context);
  if (!wanted()) co_return;
  if (!power) {
    self->failRead(address, version, token, power.error().errorDescription());
    co_return;
  }
  if (!power->macPower || power->macPower->machineID.empty()) {
    self->failRead(address, version, token, MacPowerText::string(kUnreadable));
    co_return;
  }
  if (!self->readWanted(address, version, token)) co_return;
  const MacPowerSnapshot snapshot = *power->macPower;
  self->receive(snapshot, address);

  if (!offers(*probe, DisplayRotationContract::capability)) {
    self->updateHost(address, [](Host& record) {
      record.rotation.reset();
      record.rotationError = oldRotationHelperMessage;
    });
    co_return;
  }
  auto rotation = co_await self->owner_->rpc(address, powerReadRequest(DisplayRotationContract::read), context);
  if (!wanted()) co_return;
  if (!rotation) {
    self->failRotation(address, version, token, rotation.error().errorDescription());
    co_return;
  }
  if (!rotation->rotation || rotation->rotation->machineID != snapshot.machineID) {
    self->failRotation(address, version, token, kRotationOfAnotherMac);
    co_return;
  }
  if (!self->readWanted(address, version, token)) co_return;
  self->updateHost(address, [&](Host& record) {
    record.rotation = *rotation->rotation;
    record.rotationError.reset();
  });
}

void MacPowerSettingsModel::receive(const MacPowerSnapshot& snapshot, const std::string& address) {
  const auto& current = hosts.get();
  const auto record =
      std::find_if(current.begin(), current.end(), [&](const Host& each) { return each.address == address; });
  if (record == current.end()) return;
  // The Mac behind the address is another Mac now: a running change was
  // aimed at the old one and must drop its outcome.
  if (record->snapshot && record->snapshot->machineID != snapshot.machineID && mutation) ++sequence;
  updateHost(address, [&](Host& each) {
    each.snapshot = snapshot;
    each.name = snapshot.macName;
    each.error.reset();
  });
}

std::string MacPowerSettingsModel::failureText(const std::string& message) {
  return message == MacPowerContract::conflict ? MacPowerText::string(kConflict) : AppText::message(message);
}

bool MacPowerSettingsModel::offers(const RPCResponse& reply, std::string_view capability) {
  if (!reply.capabilities) return false;
  return std::find(reply.capabilities->begin(), reply.capabilities->end(), capability) != reply.capabilities->end();
}

int64_t MacPowerSettingsModel::readVersion(const std::string& address) const {
  const auto found = readVersions.find(address);
  return found == readVersions.end() ? 0 : found->second;
}

bool MacPowerSettingsModel::readWanted(const std::string& address, int64_t version,
                                       const platform::CancellationToken& token) const {
  return !closed_ && !token.isCancelled() && readVersion(address) == version;
}

void MacPowerSettingsModel::failRead(const std::string& address, int64_t version,
                                     const platform::CancellationToken& token, const std::string& message) {
  if (!readWanted(address, version, token)) return;
  const std::string shown = failureText(message);
  updateHost(address, [&](Host& record) {
    record.error = shown;
    record.rotation.reset();
  });
}

void MacPowerSettingsModel::failRotation(const std::string& address, int64_t version,
                                         const platform::CancellationToken& token, const std::string& message) {
  if (!readWanted(address, version, token)) return;
  updateHost(address, [&](Host& record) {
    record.rotation.reset();
    record.rotationError = message;
  });
}

bool MacPowerSettingsModel::updateHost(const std::string& address, const std::function<void(Host&)>& change) {
  const auto& current = hosts.get();
  const auto found =
      std::find_if(current.begin(), current.end(), [&](const Host& record) { return record.address == address; });
  if (found == current.end()) return false;
  const auto index = static_cast<size_t>(found - current.begin());
  hosts.modify([&](std::vector<Host>& list) { change(list[index]); });
  return true;
}

// ---- Taking settings in ----

void MacPowerSettingsModel::acceptShortcutPreferences(const ShortcutSettings& settings) {
  const bool local = settings[ShortcutSetting::local];
  const bool all = settings[ShortcutSetting::all];
  const bool dismiss = settings[ShortcutSetting::dismiss];
  const bool controlEscape = settings[ShortcutSetting::dismissControlEscape];
  const bool arrows = settings[ShortcutSetting::arrows];
  const bool reset = settings[ShortcutSetting::reset];

  if (local != localShortcutEnabled || all != allShortcutEnabled || dismiss != dismissShortcutEnabled ||
      controlEscape != dismissUsesControlEscape) {
    localShortcutEnabled = local;
    allShortcutEnabled = all;
    dismissShortcutEnabled = dismiss;
    dismissUsesControlEscape = controlEscape;
    if (shortcutsChanged) shortcutsChanged(local, all);
  }
  if (arrows != rotationShortcutEnabled || reset != resetRotationShortcutEnabled) {
    rotationShortcutEnabled = arrows;
    resetRotationShortcutEnabled = reset;
    if (rotationShortcutsChanged) rotationShortcutsChanged(arrows, reset);
  }
}

// ---- Pending work and closing ----

QCoro::Task<> MacPowerSettingsModel::finishPendingOperation() {
  const QPointer<MacPowerSettingsModel> self(this);
  if (mutation) {
    const TaskHandle running = *mutation;
    co_await running.done();
  }
  if (self && self->loginTask) {
    const TaskHandle running = *self->loginTask;
    co_await running.done();
  }
  co_await AppLoginItem::finishPendingOperation();
}

void MacPowerSettingsModel::close() {
  closed_ = true;
  ++sequence;
  for (const auto& [address, token] : std::exchange(reads, {})) token.cancel();
}

// ---- Views ----

QVariantList MacPowerSettingsModel::hostList() const {
  QVariantList list;
  for (const Host& record : hosts.get()) list.push_back(QVariant::fromValue(record));
  return list;
}

QVariant MacPowerSettingsModel::errorText() const { return Host::optionalText(error); }

QVariant MacPowerSettingsModel::rotationShortcutErrorText() const { return Host::optionalText(rotationShortcutError); }

}  // namespace tw

#include "moc_mac_power_settings_model.cpp"
