// A display setting of this Mac changed (a mode, a rotation, a confirmed or
// reverted settings preview): this Mac alone is read again quickly and taken
// in with the other Macs as last seen, without asking them.

#include <algorithm>
#include <optional>
#include <string>

#include "controller/settings/display_settings_model.hpp"
#include "controller/model/quorvane_model.hpp"
#include "rpc/operation_names.hpp"

namespace tw {
namespace {

constexpr char kLocalDisplayRechecking[] = "화면 설정을 다시 확인하고 있습니다.";

}  // namespace

QCoro::Task<> QuorvaneModel::localDisplaySettingsChanged(ControlContext context) {
  // The periodic check reads fully whatever happens here.
  geometryRefreshPending = true;
  if (processingDeskRequest || displaySettings().blocksLayout() || editingLocked(context) || checkingLocalDisplay ||
      !dragStart.empty() || snapshots.empty()) {
    co_return;
  }

  checkingLocalDisplay = true;
  const int64_t startRevision = revision;
  RPCRequest request;
  request.operation = std::string(HelperOperations::inventory);
  auto reply = co_await rpc("", std::move(request), context);
  if (!reply) {
    status = std::string(kLocalDisplayRechecking);
    checkingLocalDisplay = false;
    co_return;
  }
  // Anything that changed the model meanwhile makes this read stale.
  if (!reply->snapshot || editingLocked(context) || !dragStart.empty() || revision != startRevision) {
    checkingLocalDisplay = false;
    co_return;
  }

  const Snapshot local = currentGeometry(*reply->snapshot, true);
  MacObservation observation{local, {local}, addresses};
  for (const auto& [device, snapshot] : snapshots) {
    if (snapshot.deviceID != local.deviceID) observation.all.push_back(snapshot);
  }
  observation.addresses[local.deviceID] = "";

  const bool coordinatorKnown =
      !coordinatorAddress || std::any_of(observation.addresses.begin(), observation.addresses.end(),
                                         [&](const auto& entry) { return entry.second == *coordinatorAddress; });
  if (coordinatorKnown) {
    ++revision;
    accept(observation, true, wallDate());
  }
  checkingLocalDisplay = false;
}

}  // namespace tw
