#include "remote/agent/remote_physical_input_stop.hpp"

#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/input/event_tap_source.hpp"
#include "platform/mac/input/event_taps.hpp"
#include "platform/mac/security/permissions.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "remote/permits/remote_input.hpp"

namespace tw {

RemotePhysicalInputStop::Facilities RemotePhysicalInputStop::Facilities::system() {
  return {platform::EventTaps::system(), platform::Permissions::system(),
          AppBundle::main().identifier().value_or(std::string(AppBuildScope::productionID))};
}

RemotePhysicalInputStop::RemotePhysicalInputStop(Stop stop) : stop_(std::move(stop)) {}

RemotePhysicalInputStop::~RemotePhysicalInputStop() { close(); }

Expected<std::shared_ptr<RemotePhysicalInputStop>, RemoteError> RemotePhysicalInputStop::make(Stop stop,
                                                                                              Facilities facilities) {
  const auto refused = Unexpected{RemoteError(RemoteFailure::permissionRequired)};
  if (facilities.permissions.listenAccess(facilities.bundleID) != platform::ListenAccess::granted) return refused;
  std::shared_ptr<RemotePhysicalInputStop> made(new RemotePhysicalInputStop(std::move(stop)));

  std::shared_ptr<platform::EventTap> port = facilities.taps.create(
      facilities.bundleID, platform::TapLocation::hid, platform::TapPlacement::headInsert, true, eventMask);
  if (!port) return refused;
  // The source lives inside the object, so the callback never outlives it
  // and holds it without a reference.
  RemotePhysicalInputStop* const self = made.get();
  auto source = platform::EventTapSource::make(port, [self](const platform::TapEvent& event) { return self->receive(event); });
  if (!source) {
    port->invalidate();
    return refused;
  }
  made->port_ = std::move(port);
  made->source_ = std::move(source);
  made->source_->add();
  return made;
}

bool RemotePhysicalInputStop::reports(const platform::TapEvent& event) {
  if (event.type == platform::kTapDisabledByTimeout || event.type == platform::kTapDisabledByUserInput) return true;
  const auto tag = RemoteInputOrigin::tag();
  return !tag || event.userData != *tag;
}

bool RemotePhysicalInputStop::receive(const platform::TapEvent& event) {
  if (reports(event)) {
    platform::postToMainThread([held = shared_from_this()] { held->stop_(); });
  }
  return false;  // listen-only: the event passes on unchanged
}

void RemotePhysicalInputStop::close() {
  if (source_) source_->remove();
  if (port_) port_->invalidate();
  source_.reset();
  port_.reset();
}

}  // namespace tw
