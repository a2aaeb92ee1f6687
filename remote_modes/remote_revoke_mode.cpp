#include "remote_modes/remote_revoke_mode.hpp"

#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/crypto/secret_bytes.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/shared/remote_shared_authority.hpp"
#include "remote_modes/remote_mac_configuration.hpp"
#include "remote_modes/remote_mode_frame.hpp"
#include "remote_modes/remote_pairing_shared_approval.hpp"

namespace tw {
namespace {

using Value = RemoteJSON::Value;

// The request once its members are checked. The token, when one came,
// lives here and in the relay client of this run only.
struct RevokeRequest {
  std::string deviceID;
  std::optional<std::string> nativeToken;
  RevokeRequest() = default;
  RevokeRequest(RevokeRequest&&) = default;
  ~RevokeRequest() {
    if (nativeToken) platform::crypto::wipeSecret(*nativeToken);
  }
};

Expected<void, RemoteError> checkToken(const std::string& token) {
  auto decoded = RemoteBytes::decode(token, 32);
  if (!decoded) return Unexpected{decoded.error()};
  platform::crypto::wipeSecret(*decoded);
  return {};
}

Expected<RevokeRequest, RemoteError> readRevokeRequest(std::span<const uint8_t> bytes) {
  auto object = RemoteJSON::object(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                   RemoteRevokeMode::requestMaximum);
  if (!object) return Unexpected{object.error()};
  RevokeRequest request;
  // A token of any other JSON type is no token: the stored one is used.
  if (const auto token = object->find("nativeToken"); token != object->end() && token->second.is_string()) {
    request.nativeToken = std::move(token->second.get_ref<std::string&>());
  }
  const bool members = object->contains("deviceId") &&
                       (object->size() == 1 || (object->size() == 2 && object->contains("nativeToken")));
  if (!members) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  const Value& device = object->at("deviceId");
  if (!device.is_string()) return Unexpected{RemoteError(RemoteFailure::protocolError)};
  request.deviceID = device.get<std::string>();
  if (auto id = RemoteBytes::decode(request.deviceID, 32); !id) return Unexpected{id.error()};
  if (request.nativeToken) {
    if (auto valid = checkToken(*request.nativeToken); !valid) return Unexpected{valid.error()};
  }
  return request;
}

// The stored record without the controller `id` and without a token; a Mac
// that never held a host credential is also switched off.
RemoteConfiguration withoutController(const RemoteConfiguration& stored, const std::string& id) {
  RemoteConfiguration next = stored;
  platform::crypto::wipeSecret(next.nativeToken);
  next.nativeToken.clear();
  if (!next.hostCredential) next.enabled = false;
  std::erase_if(next.pins, [&](const RemotePin& pin) { return pin.id() == id; });
  next.revision = RemoteConfiguration::newRevision();
  return next;
}

QCoro::Task<Expected<void, RemoteError>> withdrawController(RemoteModeFrame* frame, const RemoteConfiguration* stored,
                                                            std::string id) {
  auto saved = co_await frame->store().save(withoutController(*stored, id));
  if (!saved) co_return Unexpected{saved.error()};
  const auto shared = RemotePairingSharedApproval::environment(frame->environment());
  if (auto retired = RemoteSharedAuthority::retireAll(shared); !retired) co_return Unexpected{retired.error()};
  frame->postChanged();
  co_return Expected<void, RemoteError>();
}

RemoteJSON::Object revokeBody(const std::string& deviceID) {
  RemoteJSON::Object body;
  body.emplace("deviceId", deviceID);
  return body;
}

// Built outside the coroutine: its text travels as a value.
std::string revokePath() { return "revoke"; }

}  // namespace

QCoro::Task<int> RemoteRevokeMode::run(RemoteModeFrame& frame, std::optional<RemoteConfiguration> stored) {
  auto bytes = frame.readRequest();
  if (!bytes) co_return frame.fail(bytes.error());
  if (!stored) co_return frame.fail(RemoteFailure::offline);
  auto request = readRevokeRequest(*bytes);
  if (!request) co_return frame.fail(request.error());

  const RemoteModeEnvironment& environment = frame.environment();
  RemoteConfiguration relayConfiguration = *stored;
  if (request->nativeToken) relayConfiguration.nativeToken = *request->nativeToken;
  auto management = environment.makeManagement(std::move(relayConfiguration));
  platform::crypto::wipeSecret(relayConfiguration.nativeToken);
  if (!management) co_return frame.fail(management.error());
  const RemoteManagement& relay = **management;
  const auto identity = stored->identity();
  if (!identity) co_return frame.fail(identity.error());

  if (request->deviceID == identity->id()) {
    // Whether the relay confirmed the disable does not matter here: the
    // revoke below withdraws this Mac's registration in any case.
    auto disabled = co_await RemoteMacConfiguration::disableHosting(*stored, frame.store(), environment);
    if (!disabled) co_return frame.fail(disabled.error());
  } else {
    auto withdrawn = co_await withdrawController(&frame, &*stored, request->deviceID);
    if (!withdrawn) co_return frame.fail(withdrawn.error());
  }

  auto revoked = co_await relay.request(revokePath(), revokeBody(request->deviceID));
  if (!revoked) co_return frame.fail(revoked.error());
  co_return frame.finishFixed(resultLine);
}

}  // namespace tw
