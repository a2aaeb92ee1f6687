#include "dispatcher/display_read_actions.hpp"

#include <algorithm>

#include "controller/model/quorvane_model.hpp"
#include "desk/desk_reconciliation.hpp"
#include "dispatcher/control_error_mapping.hpp"
#include "dispatcher/result_encoders.hpp"
#include "dispatcher/result_objects.hpp"

namespace tw {
namespace {

using Result = NativeControlDispatcher::Result;

RemoteError failure(RemoteFailure code) { return RemoteError(code); }

}  // namespace

Expected<Result, RemoteError> displaySettingsResult(const std::vector<DisplaySettingsInventory>& inventories) {
  auto settings = settingsList(inventories);
  if (!settings) return Unexpected{settings.error()};
  RemoteJSON::Value expected = RemoteJSON::Value::object();
  for (const auto& [screenID, digest] : DeskReconciliation::observations(inventories)) expected[screenID] = digest;
  Result result;
  result["settings"] = std::move(*settings);
  result["expected"] = std::move(expected);
  return result;
}

QCoro::Task<Expected<Result, RemoteError>> displaysAction(NativeControlDispatcher::Execution& execution,
                                                          RPCResponse snapshot) {
  QuorvaneModel* owner = execution.owner();
  if (owner == nullptr) co_return Unexpected{failure(RemoteFailure::offline)};
  auto asking = owner->rpc("", RPCRequest{.operation = "displaySettings"}, execution.control());
  auto settings = co_await asking;
  if (!settings) co_return Unexpected{controlError(settings.error())};
  auto refreshing = execution.current(execution.context);
  if (auto current = co_await refreshing; !current) co_return Unexpected{current.error()};
  if (!snapshot.ok || !snapshot.snapshot || !settings->ok || !settings->settings) {
    co_return Unexpected{failure(RemoteFailure::indeterminate)};
  }

  auto screens = displayEntries(snapshot.snapshot->localScreens);
  if (!screens) co_return Unexpected{screens.error()};
  auto result = displaySettingsResult(*settings->settings);
  if (!result) co_return Unexpected{result.error()};
  (*result)["screens"] = std::move(*screens);
  co_return result;
}

QCoro::Task<Expected<Result, RemoteError>> displayModesAction(NativeControlDispatcher::Execution& execution,
                                                              DisplayModesPage page, RPCResponse settings) {
  auto refreshing = execution.current(execution.context);
  if (auto current = co_await refreshing; !current) co_return Unexpected{current.error()};
  if (!settings.ok || !settings.settings) co_return Unexpected{failure(RemoteFailure::conflict)};
  const DisplaySettingsInventory* display = findInventory(*settings.settings, page.displayUUID);
  if (display == nullptr) co_return Unexpected{failure(RemoteFailure::conflict)};
  const auto total = static_cast<int64_t>(display->modes.size());
  if (page.offset > total) co_return Unexpected{failure(RemoteFailure::conflict)};

  const int64_t end = std::min(page.offset + page.limit, total);
  auto modes = modePage(display->modes, static_cast<size_t>(page.offset), static_cast<size_t>(end));
  if (!modes) co_return Unexpected{modes.error()};
  Result result;
  result["displayUUID"] = page.displayUUID;
  result["offset"] = page.offset;
  result["total"] = total;
  result["modes"] = std::move(*modes);
  co_return result;
}

}  // namespace tw
