#include "dispatcher/display_settings_action.hpp"

#include <QUuid>
#include <set>
#include <string>
#include <vector>

#include "contracts/display_settings_change.hpp"
#include "controller/model/quorvane_model.hpp"
#include "dispatcher/control_error_mapping.hpp"
#include "dispatcher/display_read_actions.hpp"
#include "dispatcher/display_result_check.hpp"
#include "dispatcher/result_objects.hpp"

namespace tw {
namespace {

using Execution = NativeControlDispatcher::Execution;
using Exit = Execution::Exit;
using Result = NativeControlDispatcher::Result;

constexpr size_t kMaximumEntries = 32;

RemoteError changeFailure(RemoteFailure code) { return RemoteError(code); }

bool countAllowed(size_t count) { return count >= 1 && count <= kMaximumEntries; }

// A change may name only these, and must name its display.
bool changeShapeAllowed(const RemoteJSON::Value& change) {
  static const std::set<std::string> allowed = {"displayUUID", "modeID", "modeKey", "role", "mirrorSourceUUID"};
  for (const auto& [key, value] : change.items()) {
    if (!allowed.contains(key)) return false;
  }
  const auto uuid = change.find("displayUUID");
  return uuid != change.end() && uuid->is_string();
}

}  // namespace

Expected<DisplayChangeArguments, RemoteError> DisplayChangeArguments::read(const RemoteJSON::Object& arguments) {
  const RemoteError malformed = changeFailure(RemoteFailure::protocolError);
  const auto changes = arguments.find("changes");
  if (changes == arguments.end() || !changes->second.is_array() || !countAllowed(changes->second.size())) {
    return Unexpected{malformed};
  }
  for (const auto& change : changes->second) {
    if (!change.is_object()) return Unexpected{malformed};
  }
  const auto expected = arguments.find("expected");
  if (expected == arguments.end() || !expected->second.is_object() || !countAllowed(expected->second.size())) {
    return Unexpected{malformed};
  }
  DisplayChangeArguments parsed;
  for (const auto& [screenID, digest] : expected->second.items()) {
    if (!digest.is_string()) return Unexpected{malformed};
    parsed.expected[screenID] = digest.get<std::string>();
  }
  for (const auto& change : changes->second) {
    if (!changeShapeAllowed(change)) return Unexpected{malformed};
  }
  auto decoded = tw::decoded<std::vector<DisplaySettingsChange>>(changes->second);
  if (!decoded) return Unexpected{decoded.error()};
  std::set<std::string> displays;
  for (const auto& change : *decoded) displays.insert(change.displayUUID);
  if (displays.size() != decoded->size()) return Unexpected{malformed};
  parsed.changes = std::move(*decoded);
  return parsed;
}

namespace {

RPCRequest previewRequest(const std::string& token, DisplayChangeArguments arguments) {
  RPCRequest request;
  request.operation = "previewDisplaySettings";
  request.token = token;
  request.settingsChanges = std::move(arguments.changes);
  request.settingsCommitImmediately = true;
  request.expectedSettings = std::move(arguments.expected);
  request.protocolVersion = 2;
  return request;
}

RPCRequest finalizeRequest(const std::string& token) {
  RPCRequest request;
  request.operation = "finalizeDisplaySettings";
  request.token = token;
  return request;
}

// How the change failed, and how it must end: a committed preview that is
// not finalized is cancelled; everything else only gives back the busy flag.
struct ChangeFailure {
  Exit exit;
  RemoteError error;
};

Unexpected<ChangeFailure> failed(Exit exit, RemoteError error) {
  return Unexpected{ChangeFailure{exit, std::move(error)}};
}

// The owner, or offline once it is gone.
Expected<QuorvaneModel*, RemoteError> ownerOf(const Execution& execution) {
  QuorvaneModel* owner = execution.owner();
  if (owner == nullptr) return Unexpected{changeFailure(RemoteFailure::offline)};
  return owner;
}

// Steps 7 on: the refresh, the preview, its finalize and the checks of what
// it left.
QCoro::Task<Expected<Result, ChangeFailure>> change(Execution& execution, DisplayChangeArguments arguments,
                                                    ControlPublicationPlan plan, DeskProfileTarget target) {
  auto refreshing = execution.current(execution.context);
  if (auto current = co_await refreshing; !current) co_return failed(Exit::busy, current.error());

  const std::string token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  auto previewing = execution.nativeWrite(previewRequest(token, std::move(arguments)));
  const auto preview = co_await previewing;
  if (!preview) co_return failed(Exit::busy, preview.error());
  // A preview the helper refused changed nothing: there is nothing to cancel.
  if (!preview->ok) co_return failed(Exit::busy, changeFailure(RemoteFailure::conflict));
  execution.acceptPreview(token);
  if (preview->settingsCommitted != true) co_return failed(Exit::rollback, changeFailure(RemoteFailure::conflict));

  auto owner = ownerOf(execution);
  if (!owner) co_return failed(Exit::rollback, owner.error());
  auto finalizing = (*owner)->rpc("", finalizeRequest(token), execution.control());
  const auto finalized = co_await finalizing;
  if (!finalized) co_return failed(Exit::rollback, controlError(finalized.error()));
  if (!finalized->ok) co_return failed(Exit::rollback, changeFailure(RemoteFailure::indeterminate));
  // Finalized: from here on the change stays, whatever fails.
  if (!finalized->settings) co_return failed(Exit::busy, changeFailure(RemoteFailure::indeterminate));
  const std::vector<DisplaySettingsInventory>& settings = *finalized->settings;

  owner = ownerOf(execution);
  if (!owner) co_return failed(Exit::busy, owner.error());
  if (auto held = requireDisplayResult(settings, plan, target, **owner, execution.context); !held) {
    co_return failed(Exit::busy, held.error());
  }
  execution.context.resultAuthorization->add(displayResultCheck(QPointer<QuorvaneModel>(*owner), settings, plan,
                                                                target, execution.context.validationCopy()));
  auto again = execution.current(execution.context);
  if (auto current = co_await again; !current) co_return failed(Exit::busy, current.error());
  owner = ownerOf(execution);
  if (!owner) co_return failed(Exit::busy, owner.error());
  if (auto held = requireDisplayResult(settings, plan, target, **owner, execution.context); !held) {
    co_return failed(Exit::busy, held.error());
  }
  auto result = displaySettingsResult(settings);
  if (!result) co_return failed(Exit::busy, result.error());
  co_return std::move(*result);
}

}  // namespace

QCoro::Task<Expected<Result, RemoteError>> setDisplayAction(Execution& execution) {
  auto arguments = DisplayChangeArguments::read(execution.command().arguments);
  if (!arguments) co_return Unexpected{arguments.error()};
  auto owner = ownerOf(execution);
  if (!owner) co_return Unexpected{owner.error()};
  if (!execution.context.publicationPlan || !(*owner)->remoteProfileTarget) {
    co_return Unexpected{changeFailure(RemoteFailure::forbidden)};
  }
  auto changing = change(execution, std::move(*arguments), *execution.context.publicationPlan,
                         *(*owner)->remoteProfileTarget);
  auto changed = co_await changing;
  if (changed) co_return std::move(*changed);
  auto exiting = execution.exit(changed.error().exit, std::move(changed.error().error));
  // Named first: GCC 12 destroys an awaited value inside a braced initializer twice.
  RemoteError failed = co_await exiting;
  co_return Unexpected{std::move(failed)};
}

}  // namespace tw
