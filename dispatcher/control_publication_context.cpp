#include "dispatcher/control_publication_context.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/json_coding.hpp"
#include "contracts/display_rotation_contract.hpp"
#include "contracts/display_rotation_snapshot.hpp"
#include "controller/model/quorvane_model.hpp"
#include "dispatcher/control_error_mapping.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "remote/checks/control_publication_planning.hpp"
#include "remote/checks/control_shared_grant_check.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

namespace {

using Screens = std::vector<ControlPublicationScreen>;

// A plan names at most this many displays of its owner.
constexpr size_t kMostPublicationScreens = 64;

Unexpected<RemoteError> publicationFailure(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

// This Mac's displays as the plan records them, in the snapshot's order.
Expected<Screens, RemoteError> currentPublicationScreens(const Snapshot& snapshot) {
  const auto& local = snapshot.localScreens;
  if (local.empty() || local.size() > kMostPublicationScreens) return publicationFailure(RemoteFailure::indeterminate);
  Screens screens;
  screens.reserve(local.size());
  for (const Screen& screen : local) {
    if (screen.device != snapshot.deviceID || !screen.isConnected()) {
      return publicationFailure(RemoteFailure::indeterminate);
    }
    screens.push_back({screen.device, screen.id(), screen.uuid, screen.number, screen.rotationDegrees});
  }
  return screens;
}

// The command's "expected" rotation, when it gives one as an object.
Expected<std::optional<DisplayRotationSnapshot>, RemoteError> expectedRotation(const RemoteCommand& command) {
  const auto found = command.arguments.find("expected");
  if (found == command.arguments.end() || !found->second.is_object()) return std::optional<DisplayRotationSnapshot>();
  std::string text;
  try {
    text = found->second.dump();
  } catch (const nlohmann::json::exception& failure) {
    return Unexpected{RemoteError(RemoteError::Decoding{failure.what()})};
  }
  auto decoded = json::decode<DisplayRotationSnapshot>(text);
  if (!decoded) return Unexpected{RemoteError(RemoteError::Decoding{decoded.error()})};
  return std::optional<DisplayRotationSnapshot>(std::move(*decoded));
}

// A rotation is only ever made against the displays the helper rotates: the
// same displays, in any order, and the one the command saw, when it says
// which. Their numbers and angles then come from that read.
Expected<void, RemoteError> takeRotationRead(const RPCResponse& reply, const RemoteCommand& command, Screens& screens) {
  if (!reply.ok || !reply.rotation) return publicationFailure(RemoteFailure::conflict);
  const DisplayRotationSnapshot& rotation = *reply.rotation;
  std::set<std::string> read, current;
  for (const auto& display : rotation.displays) read.insert(display.uuid);
  for (const auto& screen : screens) current.insert(screen.displayUUID);
  if (rotation.displays.size() != screens.size() || read != current) return publicationFailure(RemoteFailure::conflict);

  auto expected = expectedRotation(command);
  if (!expected) return Unexpected{expected.error()};
  if (*expected && **expected != rotation) return publicationFailure(RemoteFailure::conflict);

  for (auto& screen : screens) {
    const auto display = std::find_if(rotation.displays.begin(), rotation.displays.end(),
                                      [&](const auto& each) { return each.uuid == screen.displayUUID; });
    screen.displayID = display->number;
    screen.rotation = display->degrees;
  }
  return {};
}

// The work display agent mode may publish under: the one registered on this
// host, which must be exactly the one the grant names, with a fresh token for
// the allocation the command is about to make.
Expected<ControlWorkPublicationBinding, RemoteError> workBinding(const RemoteExecutionContext& context,
                                                                 const Screens& screens,
                                                                 const ControlWorkPublicationRegistration::Environment& registration) {
  if (!context.sharedGrant || !context.sharedGrant->workIdentity) return publicationFailure(RemoteFailure::forbidden);
  const ControlWorkPublicationIdentity& granted = *context.sharedGrant->workIdentity;
  std::set<std::string> physical;
  for (const auto& screen : screens) physical.insert(screen.displayUUID);
  auto registered = ControlWorkPublicationRegistration::read(granted.hostID, context.scope, physical, registration);
  if (!registered) return Unexpected{registered.error()};
  if (*registered != granted) return publicationFailure(RemoteFailure::conflict);
  auto token = platform::crypto::randomUuid(platform::crypto::LetterCase::lower);
  if (!token) return Unexpected{RemoteError(RemoteError::Platform{token.error()})};
  return ControlWorkPublicationBinding{std::move(*registered), std::move(*token)};
}

}  // namespace

std::set<std::string> publicationSharedReads(std::string_view action) {
  if (action == "setLayout") return {"layout"};
  if (action == "setTextSize" || action == "setIndividualSize") return {"size"};
  return {};
}

QCoro::Task<Expected<RemoteExecutionContext, RemoteError>> publicationContext(RemoteCommand command,
                                                                              RemoteExecutionContext context,
                                                                              QPointer<QuorvaneModel> owner,
                                                                              ControlPublicationSources sources) {
  if (!owner) co_return publicationFailure(RemoteFailure::offline);
  auto asking = owner->rpc(std::string(), RPCRequest{.operation = "inventory"}, sources.control);
  const auto inventory = co_await std::move(asking);
  auto checking = sources.current(context);
  const auto refreshed = co_await std::move(checking);
  if (!refreshed) co_return Unexpected{refreshed.error()};
  if (!inventory) co_return Unexpected{controlError(inventory.error())};
  if (!inventory->ok || !inventory->snapshot) co_return publicationFailure(RemoteFailure::indeterminate);
  const Snapshot& snapshot = *inventory->snapshot;
  auto screens = currentPublicationScreens(snapshot);
  if (!screens) co_return Unexpected{screens.error()};

  if (command.action == "setRotation") {
    if (!owner) co_return publicationFailure(RemoteFailure::offline);
    auto reading = owner->rpc(std::string(), RPCRequest{.operation = std::string(DisplayRotationContract::read)},
                              sources.control);
    const auto rotation = co_await std::move(reading);
    auto rechecking = sources.current(context);
    const auto rechecked = co_await std::move(rechecking);
    if (!rechecked) co_return Unexpected{rechecked.error()};
    if (!rotation) co_return Unexpected{controlError(rotation.error())};
    if (auto taken = takeRotationRead(*rotation, command, *screens); !taken) co_return Unexpected{taken.error()};
  }

  const std::set<std::string> reads = publicationSharedReads(command.action);
  std::optional<ControlWorkPublicationBinding> work;
  if (command.action == "setAgentMode") {
    auto binding = workBinding(context, *screens, sources.registration);
    if (!binding) co_return Unexpected{binding.error()};
    work = std::move(*binding);
  }

  auto made = ControlPublicationPlanning::make(command, snapshot.deviceID, *screens, reads, work);
  if (!made) co_return Unexpected{made.error()};
  if (!*made || !context.sharedGrant) co_return publicationFailure(RemoteFailure::forbidden);
  // The refresh above may have outlived the owner.
  if (!owner) co_return publicationFailure(RemoteFailure::offline);
  const auto proved = ControlSharedGrantCheck::requirePublication(*context.sharedGrant, **made, context, owner->storage,
                                                                  owner->profileName.get(), *sources.clock);
  if (!proved) co_return Unexpected{proved.error()};

  auto finalCheck = sources.current(context);
  const auto current = co_await std::move(finalCheck);
  if (!current) co_return Unexpected{current.error()};

  RemoteExecutionContext published = context;
  published.publicationPlan = std::move(**made);
  published.publicationAllocationToken.reset();
  co_return published;
}

}  // namespace tw
