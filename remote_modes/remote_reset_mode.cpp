#include "remote_modes/remote_reset_mode.hpp"

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "bundle/app_text.hpp"
#include "platform/mac/apps/alert.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_identity.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/relay/remote_host_enrollment.hpp"
#include "remote/shared/remote_shared_authority.hpp"
#include "remote/store/remote_operation_ledger.hpp"
#include "remote_modes/remote_mac_configuration.hpp"
#include "remote_modes/remote_mac_locations.hpp"
#include "remote_modes/remote_mode_frame.hpp"
#include "remote_modes/remote_pairing_shared_approval.hpp"

namespace tw {
namespace {

struct ResetRequest {
  std::string origin;
  std::string nativeToken;
  ResetRequest() = default;
  ResetRequest(ResetRequest&&) = default;
  ~ResetRequest() { platform::crypto::wipeSecret(nativeToken); }
};

Expected<ResetRequest, RemoteError> readResetRequest(std::span<const uint8_t> bytes) {
  static constexpr std::array<std::string_view, 2> keys = {"origin", "nativeToken"};
  auto object = RemoteJSON::object(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), keys,
                                   RemoteResetMode::requestMaximum);
  if (!object) return Unexpected{object.error()};
  ResetRequest request;
  RemoteJSON::Value& token = object->at("nativeToken");
  if (token.is_string()) request.nativeToken = std::move(token.get_ref<std::string&>());
  const RemoteJSON::Value& origin = object->at("origin");
  if (!token.is_string() || !origin.is_string()) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  request.origin = origin.get<std::string>();
  auto decoded = RemoteBytes::decode(request.nativeToken, 32);
  if (!decoded) return Unexpected{decoded.error()};
  platform::crypto::wipeSecret(*decoded);
  return request;
}

// The record a reset stores: new keys, nothing paired, not enrolled, no token.
Expected<RemoteConfiguration, RemoteError> newConfiguration(const std::string& origin) {
  auto identity = RemoteIdentity::generate();
  if (!identity) return Unexpected{identity.error()};
  RemoteConfiguration next;
  next.origin = origin;
  next.signingPrivate = RemoteKeyBytes(identity->signing().scalar());
  next.agreementPrivate = RemoteKeyBytes(identity->agreement().scalar());
  next.enabled = false;
  if (auto valid = next.validate(); !valid) return Unexpected{valid.error()};
  return next;
}

platform::Alert resetAlert() {
  platform::Alert alert;
  alert.message = AppText::message(std::string(RemoteResetMode::alertMessage));
  alert.informativeText = AppText::message(std::string(RemoteResetMode::alertExplanation));
  alert.buttons = {AppText::message(std::string(RemoteResetMode::resetButton)),
                   AppText::message(std::string(RemoteResetMode::cancelButton))};
  alert.returnButton = 0;
  alert.escapeButton = 1;
  return alert;
}

// Steps after the new record is stored: the old approvals and ledger go.
Expected<void, RemoteError> retireOldIdentity(RemoteModeFrame& frame, const std::string& oldID) {
  const RemoteModeEnvironment& environment = frame.environment();
  if (auto retired = RemoteSharedAuthority::retireAll(RemotePairingSharedApproval::environment(environment));
      !retired) {
    return Unexpected{retired.error()};
  }
  frame.postChanged();
  return RemoteOperationLedger::retire(RemoteMacLocations::ledgerDirectory(environment.directory, oldID).string());
}

}  // namespace

QCoro::Task<int> RemoteResetMode::run(RemoteModeFrame& frame, std::optional<RemoteConfiguration> stored) {
  auto bytes = frame.readRequest();
  if (!bytes) co_return frame.fail(bytes.error());
  if (!stored) co_return frame.fail(RemoteFailure::offline);
  auto request = readResetRequest(*bytes);
  if (!request) co_return frame.fail(request.error());
  auto next = newConfiguration(request->origin);
  if (!next) co_return frame.fail(next.error());

  // Only the first button confirms; an alert that ends unanswered does not.
  const RemoteModeEnvironment& environment = frame.environment();
  const platform::CancellationToken unbounded;
  const auto answer = environment.showAlert(resetAlert(), unbounded);
  if (!answer.answered(0)) co_return frame.fail(RemoteFailure::forbidden);
  if (auto same = frame.consent()->requireSameConsole(); !same) co_return frame.fail(same.error());

  // From here the old record no longer serves remote work.
  if (auto rotated = RemoteMacConfiguration::rotateAuthority(environment); !rotated) {
    co_return frame.fail(rotated.error());
  }
  frame.postChanged();

  RemoteConfiguration relayConfiguration = *stored;
  relayConfiguration.nativeToken = request->nativeToken;
  auto management = environment.makeManagement(std::move(relayConfiguration));
  platform::crypto::wipeSecret(relayConfiguration.nativeToken);
  if (!management) co_return frame.fail(management.error());
  const RemoteManagement& relay = **management;
  const std::string oldID = relay.identity().id();
  const RemoteHostEnrollment::Request send = [&relay](std::string path, RemoteJSON::Object body) {
    return relay.request(path, std::move(body));
  };
  auto room = co_await RemoteHostEnrollment::retireRoom(oldID, send);
  if (!room) co_return frame.fail(room.error());

  auto newIdentity = next->identity();
  if (!newIdentity) co_return frame.fail(newIdentity.error());
  auto saved = co_await frame.store().save(std::move(*next));
  if (!saved) co_return frame.fail(saved.error());
  if (auto retired = retireOldIdentity(frame, oldID); !retired) co_return frame.fail(retired.error());

  const auto card = RemotePairingCard::make(*newIdentity, "host");
  if (!card) co_return frame.fail(RemoteFailure::indeterminate);
  nlohmann::json result = nlohmann::json::object();
  result["card"] = nlohmann::json::parse(card->toJson().dump());
  result["enabled"] = false;
  result["oldRoomRevoked"] = *room == RemoteHostEnrollment::RoomState::revoked;
  result["oldRoomState"] = std::string(rawValue(*room));
  result["reset"] = true;
  frame.consent()->finish();
  frame.postChanged();
  co_return frame.finish(result);
}

}  // namespace tw
