#include "helper/core/inventory_snapshot.hpp"

#include <chrono>

#include "helper/core/live_connections.hpp"
#include "helper/core/local_displays.hpp"
#include "helper/core/machine_identity.hpp"
#include "helper/core/snapshot_assembly.hpp"
#include "helper/core/uc_configuration.hpp"
#include "platform/mac/services/host.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/data_directory.hpp"

namespace tw {

Expected<Snapshot, QuorvaneError> InventorySnapshot::read() {
  const auto device = LocalDisplays::savedOwnDevice();
  if (!device) return SnapshotAssembly::snapshot();
  auto configuration = UCConfiguration::readConfigurationForInventory(device);
  if (!configuration) return Unexpected{QuorvaneError(ucFailureMessage(configuration.error()))};
  auto screens = LocalDisplays::localInventory();
  if (!screens) return Unexpected{screens.error()};
  for (auto& screen : *screens) screen.device = *device;

  const auto& clock = platform::Clock::system();
  const auto runtime = LiveConnections::readRuntime(
      *device, *screens, SnapshotAssembly::configuredDeviceIDs(configuration->first), dataDirectory(), {},
      std::chrono::duration<double>(clock.uptime()).count(), LiveConnections::bootSession());

  Snapshot snapshot;
  snapshot.version = SnapshotAssembly::version;
  snapshot.macName = platform::Host::system().localizedName().value_or("Mac");
  snapshot.machineID = machineIdentity();
  snapshot.deviceID = *device;
  snapshot.localScreens = std::move(*screens);
  snapshot.links = std::move(configuration->second);
  snapshot.capturedAt = Date::fromUnixSeconds(std::chrono::duration<double>(clock.wallNow()).count());
  SnapshotAssembly::setRuntime(snapshot, runtime);
  snapshot.displaysAsleep = LocalDisplays::localDisplaysAsleep();
  return snapshot;
}

}  // namespace tw
