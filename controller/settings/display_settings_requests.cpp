// The display settings model's traffic with the helpers and the shaping of
// what comes back: one request to each of several Macs at once, inventories
// with the canvas's screen identities, the per-Mac changes that drafts and the
// text-size plan call for, this Mac's own inventory for remote control, and
// the text-size preferences that arrive from the shared desk.

#include <algorithm>
#include <exception>
#include <set>

#include "contracts/shared_displays.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "desk/desk_reconciliation.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "platform/runtime/tasks/task_group.hpp"

namespace tw {

namespace {

// One request of a batch, its failure (returned or thrown) kept in the reply.
QCoro::Task<DisplaySettingsReply> requestReply(DisplaySettingsOwner& owner, std::string address, RPCRequest request,
                                               ControlContext context) {
  DisplaySettingsReply reply{.address = address};
  try {
    auto response = co_await owner.rpc(std::move(address), std::move(request), std::move(context));
    if (response) {
      reply.response = std::move(*response);
    } else {
      reply.error = replyError(response.error());
    }
  } catch (const std::exception& failure) {
    reply.error = failure.what();
  }
  co_return reply;
}

// The most displays one Mac's inventory may hold for remote control.
constexpr size_t maximumRemoteDisplays = 64;

}  // namespace

QCoro::Task<std::vector<DisplaySettingsModel::Reply>> DisplaySettingsModel::requests(
    std::vector<std::pair<std::string, RPCRequest>> list, ControlContext context) {
  DisplaySettingsOwner* owner = binding();
  if (!owner || list.empty()) co_return std::vector<Reply>{};
  std::vector<QCoro::Task<Reply>> children;
  children.reserve(list.size());
  for (auto& [address, request] : list) children.push_back(requestReply(*owner, address, std::move(request), context));
  auto replies = co_await platform::inCompletionOrder(std::move(children));
  // Stable: replies of one Mac keep the order they completed in.
  std::stable_sort(replies.begin(), replies.end(),
                   [](const Reply& a, const Reply& b) { return a.address < b.address; });
  co_return replies;
}

DisplaySettingsModel::Inventories DisplaySettingsModel::normalized(const Inventories& list,
                                                                   const std::string& address) const {
  Inventories result = list;
  const DisplaySettingsOwner* owner = binding();
  if (!owner) return result;
  const auto& addresses = owner->addresses();
  for (auto& inventory : result) {
    for (const auto& screen : owner->screens()) {
      if (screen.uuid != inventory.displayUUID) continue;
      const auto route = addresses.find(screen.device);
      if (route == addresses.end() || route->second != address) continue;
      inventory.screenID = screen.id();
      inventory.physicalID = screen.physicalID;
      break;
    }
  }
  return result;
}

std::map<std::string, std::vector<DisplaySettingsChange>> DisplaySettingsModel::changesByAddress(
    bool includeSizeChanges) const {
  // The displays as the drafted roles would leave them.
  Inventories drafted = inventories_;
  for (auto& display : drafted) {
    const auto draft = roleDrafts_.find(display.screenID);
    if (draft == roleDrafts_.end() || !draft->second.role) continue;
    display.mirrorsDisplayUUID =
        *draft->second.role == "mirror" ? draft->second.mirrorSourceUUID : std::optional<std::string>();
  }

  std::map<std::string, std::vector<DisplaySettingsChange>> result;
  for (const auto& display : inventories_) {
    const auto route = routes.find(display.screenID);
    if (route == routes.end()) continue;
    const auto draft = roleDrafts_.find(display.screenID);
    DisplaySettingsChange change =
        draft != roleDrafts_.end() ? draft->second : DisplaySettingsChange{.displayUUID = display.displayUUID};
    const bool draftedMode = change.modeID.has_value();

    bool roleInEffect = true;
    if (change.role) {
      const std::string& role = *change.role;
      if (role == "main") {
        roleInEffect = display.isMain && !display.mirrorsDisplayUUID;
      } else if (role == "extended") {
        roleInEffect = !display.mirrorsDisplayUUID && !display.isMain &&
                       !DisplayTextSizePlanner::isMirrored(display, inventories_);
      } else if (role == "mirror") {
        roleInEffect = change.mirrorSourceUUID == display.mirrorsDisplayUUID;
      } else {
        roleInEffect = false;
      }
      if (roleInEffect) {
        change.role.reset();
        change.mirrorSourceUUID.reset();
      }
    }

    bool modeChange = false;
    if (includeSizeChanges) {
      const auto inDraft = std::find_if(drafted.begin(), drafted.end(), [&](const DisplaySettingsInventory& d) {
        return d.screenID == display.screenID;
      });
      const bool mirroredInDraft =
          inDraft != drafted.end() && DisplayTextSizePlanner::isMirrored(*inDraft, drafted);
      if (!mirroredInDraft && !DisplayTextSizePlanner::isMirrored(display, inventories_)) {
        const auto chosen = chosenMode(display);
        const auto current = display.currentModeID();
        if (chosen && !(current && *current == chosen->id)) {
          change.modeID = chosen->id;
          change.modeKey = chosen->stableKey();
          modeChange = true;
        }
      }
    }

    if (modeChange || draftedMode || !roleInEffect) result[route->second].push_back(std::move(change));
  }
  return result;
}

QCoro::Task<Expected<DisplaySettingsModel::Inventories, HelperFailure>> DisplaySettingsModel::remoteInventory(
    ControlContext context) {
  DisplaySettingsOwner* owner = binding();
  if (!owner) co_return Unexpected{HelperFailure(RemoteFailure::offline)};
  // Locals, not temporaries, in the awaited call: GCC 12 mishandles
  // temporaries that live across a co_await.
  std::string address;
  RPCRequest request;
  request.operation = "displaySettings";
  auto response = co_await owner->rpc(std::move(address), std::move(request), std::move(context));
  if (!response) co_return Unexpected{std::move(response.error())};
  if (!response->ok || !response->settings) co_return Unexpected{HelperFailure(RemoteFailure::indeterminate)};
  co_return normalized(*response->settings, "");
}

QCoro::Task<Expected<void, HelperFailure>> DisplaySettingsModel::remoteRefresh(PreferencePolicy policy,
                                                                               ControlContext context) {
  const auto occupied = [this] { return isBusy_ || previewActive() || isRecovering_ || pendingShared.has_value(); };
  if (occupied()) co_return Unexpected{HelperFailure(RemoteFailure::busy)};
  QPointer<DisplaySettingsModel> self(this);
  auto inventory = co_await remoteInventory(std::move(context));
  if (!self) co_return Unexpected{HelperFailure(RemoteFailure::offline)};
  if (!inventory) co_return Unexpected{std::move(inventory.error())};
  // The conditions may have changed while this Mac answered.
  if (occupied() || !binding()) co_return Unexpected{HelperFailure(RemoteFailure::busy)};

  std::set<std::string> seen;
  for (const auto& display : *inventory) {
    if (!seen.insert(display.screenID).second) co_return Unexpected{HelperFailure(RemoteFailure::indeterminate)};
  }
  if (inventory->size() > maximumRemoteDisplays) co_return Unexpected{HelperFailure(RemoteFailure::indeterminate)};

  Inventories usable;
  for (const auto& display : *inventory) {
    if (!display.isVirtual.value_or(false)) usable.push_back(display);
  }
  const PreferencePolicy& compute = policy ? policy : savedPreferences;
  // Nothing to ask until the remote settings bridge plugs its binding in.
  if (!compute) co_return Unexpected{HelperFailure(RemoteFailure::unsupported)};
  auto computed = compute(usable);
  if (!computed) co_return Unexpected{std::move(computed.error())};

  std::map<std::string, std::string> localRoutes;
  for (const auto& display : *inventory) localRoutes[display.screenID] = "";
  setObservedInventories(std::move(*inventory));
  setInventories(std::move(usable));
  routes = std::move(localRoutes);
  sharedInventoryComplete = true;
  setPreferences(*computed);
  committed = std::move(*computed);
  loaded = true;
  co_return Expected<void, HelperFailure>{};
}

void DisplaySettingsModel::receiveShared(const DisplayTextSizePreferences& shared) {
  if (executingSharedID || isBusy_ || previewActive()) return;
  auto merged = DeskReconciliation::merge(committed, preferences_, shared);
  if (!merged) {
    setError(merged.error().message);
    return;
  }
  if (!(preferences_ == *merged)) setPreferences(std::move(*merged));
  if (!(committed == shared)) {
    if (const DisplaySettingsOwner* owner = binding()) {
      owner->recorder().record(DebugFlightRecorder::Stage::settings, DebugFlightRecorder::Action::change,
                               std::nullopt, DebugFlightRecorder::Reason::profile,
                               {{"individual", static_cast<int64_t>(shared.individualDisplayIDs.size())}});
    }
  }
  committed = shared;
  loaded = true;
}

}  // namespace tw
