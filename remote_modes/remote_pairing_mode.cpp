#include "remote_modes/remote_pairing_mode.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "bundle/app_text.hpp"
#include "platform/mac/apps/alert.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/protocol/remote_identity.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/relay/remote_host_enrollment.hpp"
#include "remote_modes/remote_mode_frame.hpp"

namespace tw {
namespace {

using Value = RemoteJSON::Value;

RemoteError refusedAs(RemoteFailure failure) { return RemoteError(failure); }

// The request once its members are checked: the card decoded, the
// capabilities parsed and the pin built.
struct PairingRequest {
  std::string origin;
  std::string nativeToken;
  RemotePairingCard card;
  RemotePin controller;
  std::vector<std::string> capNames;  // sorted
  bool sharedApproval = false;
  ~PairingRequest() { platform::crypto::wipeSecret(nativeToken); }
};

bool hasMembers(const RemoteJSON::Object& object, std::span<const std::string_view> names) {
  if (object.size() != names.size()) return false;
  return std::all_of(names.begin(), names.end(), [&](std::string_view name) { return object.contains(std::string(name)); });
}

// Steps 1 to 6: the request's members, the card and the pin.
Expected<PairingRequest, RemoteError> readPairingRequest(std::span<const uint8_t> bytes) {
  auto object = RemoteJSON::object(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                   RemotePairingMode::requestMaximum);
  if (!object) return Unexpected{object.error()};
  static constexpr std::array<std::string_view, 4> plain = {"origin", "nativeToken", "controllerCard", "caps"};
  static constexpr std::array<std::string_view, 5> shared = {"origin", "nativeToken", "controllerCard", "caps",
                                                             "sharedApproval"};
  const bool withShared = hasMembers(*object, shared);
  if (!withShared && !hasMembers(*object, plain)) return Unexpected{refusedAs(RemoteFailure::protocolError)};
  PairingRequest request;
  if (withShared) {
    const auto flag = RemoteJSON::boolean(*object, "sharedApproval");
    if (!flag) return Unexpected{refusedAs(RemoteFailure::protocolError)};
    request.sharedApproval = *flag;
  }
  Value& origin = object->at("origin");
  Value& token = object->at("nativeToken");
  const Value& card = object->at("controllerCard");
  const Value& caps = object->at("caps");
  if (!origin.is_string() || !token.is_string() || !card.is_object() || !caps.is_array()) {
    if (token.is_string()) platform::crypto::wipeSecret(token.get_ref<std::string&>());
    return Unexpected{refusedAs(RemoteFailure::protocolError)};
  }
  request.origin = origin.get<std::string>();
  request.nativeToken = std::move(token.get_ref<std::string&>());
  std::set<std::string> names;
  for (const Value& name : caps) {
    if (!name.is_string() || !names.insert(name.get<std::string>()).second) {
      return Unexpected{refusedAs(RemoteFailure::protocolError)};
    }
  }
  auto decoded = RemotePairingCard::decode(card.dump(), "controller");
  if (!decoded) return Unexpected{decoded.error()};
  request.card = std::move(*decoded);
  request.controller.signKey = request.card.signKey;
  request.controller.boxKey = request.card.boxKey;
  request.controller.controlVersion = 1;
  for (const std::string& name : names) {
    const auto capability = remoteCapabilityFromRawValue(name);
    if (!capability) return Unexpected{refusedAs(RemoteFailure::protocolError)};
    request.controller.caps.insert(*capability);
  }
  if (auto valid = request.controller.validate(); !valid) return Unexpected{valid.error()};
  request.capNames.assign(names.begin(), names.end());
  return request;
}

// Steps 7 to 9: the configuration this run makes, checked.
Expected<RemoteConfiguration, RemoteError> newConfiguration(const std::optional<RemoteConfiguration>& stored,
                                                            const PairingRequest& request) {
  // A Mac paired through one relay is reset before it pairs through another.
  if (stored && stored->origin != request.origin) return Unexpected{refusedAs(RemoteFailure::conflict)};
  auto identity = stored ? stored->identity() : RemoteIdentity::generate();
  if (!identity) return Unexpected{identity.error()};
  RemoteConfiguration next;
  next.origin = request.origin;
  next.nativeToken = request.nativeToken;
  next.signingPrivate = RemoteKeyBytes(identity->signing().scalar());
  next.agreementPrivate = RemoteKeyBytes(identity->agreement().scalar());
  if (stored) next.pins = stored->pins;
  next.enabled = true;
  if (auto valid = next.validate(); !valid) return Unexpected{valid.error()};
  const std::string id = request.controller.id();
  const auto same = std::find_if(next.pins.begin(), next.pins.end(), [&](const RemotePin& pin) { return pin.id() == id; });
  if (same != next.pins.end() && (same->signKey != request.controller.signKey ||
                                  same->boxKey != request.controller.boxKey || same->caps != request.controller.caps)) {
    return Unexpected{refusedAs(RemoteFailure::conflict)};
  }
  return next;
}

// Step 10: SHA-256 over the two 65-byte keys of the card.
Expected<std::string, RemoteError> fingerprintOf(const RemotePin& controller) {
  auto sign = RemoteBytes::decode(controller.signKey, 65);
  if (!sign) return Unexpected{sign.error()};
  auto box = RemoteBytes::decode(controller.boxKey, 65);
  if (!box) return Unexpected{box.error()};
  std::vector<uint8_t> both = std::move(*sign);
  both.insert(both.end(), box->begin(), box->end());
  return RemoteBytes::encode(platform::crypto::sha256(both));
}

platform::Alert consentAlert(const PairingRequest& request, const std::string& fingerprint) {
  std::string caps;
  for (const std::string& name : request.capNames) caps += (caps.empty() ? "" : ", ") + name;
  platform::Alert alert;
  // Each Korean line is a whole sentence, looked up on its own.
  alert.message = AppText::message(std::string(RemotePairingMode::alertMessage));
  alert.informativeText = AppText::message(std::string(RemotePairingMode::alertExplanation) + request.controller.id() +
                                           "\n" + fingerprint + "\n\n" + caps + "\n\n" + request.origin);
  alert.buttons = {AppText::message(std::string(RemotePairingMode::connectButton)),
                   AppText::message(std::string(RemotePairingMode::cancelButton))};
  alert.returnButton = 0;
  alert.escapeButton = 1;
  return alert;
}

// A save of the host enrolment: the console checked first, the change told after.
QCoro::Task<Expected<void, RemoteError>> enrolmentSave(RemoteModeFrame* frame, RemoteConfiguration configuration) {
  if (auto same = frame->consent()->requireSameConsole(); !same) co_return Unexpected{same.error()};
  auto saved = co_await frame->store().save(std::move(configuration));
  if (!saved) co_return Unexpected{saved.error()};
  frame->postChanged();
  co_return Expected<void, RemoteError>();
}

RemoteJSON::Object registerBody(const RemoteIdentity& identity) {
  RemoteJSON::Object body;
  body.emplace("boxKey", identity.boxKey());
  return body;
}

RemoteJSON::Object pairBody(const PairingRequest& request) {
  RemoteJSON::Object body;
  body.emplace("controllerSignKey", request.controller.signKey);
  body.emplace("controllerBoxKey", request.controller.boxKey);
  body.emplace("caps", Value(request.capNames));
  return body;
}

QCoro::Task<int64_t> wallSeconds(const platform::Clock* clock) {
  co_return std::chrono::duration_cast<std::chrono::seconds>(clock->wallNow()).count();
}

// Built outside the coroutine: its text travels as a value.
std::string registerPath() { return "register"; }
std::string pairPath() { return "pair"; }

}  // namespace

QCoro::Task<int> RemotePairingMode::run(RemoteModeFrame& frame, std::optional<RemoteConfiguration> stored,
                                        MakeManagement makeManagement, SharedApproval sharedApproval) {
  auto bytes = frame.readRequest();
  if (!bytes) co_return frame.fail(bytes.error());
  auto request = readPairingRequest(*bytes);
  if (!request) co_return frame.fail(request.error());
  auto next = newConfiguration(stored, *request);
  if (!next) co_return frame.fail(next.error());
  const auto fingerprint = fingerprintOf(request->controller);
  if (!fingerprint) co_return frame.fail(fingerprint.error());

  // Only the first button confirms; an alert that ends unanswered does not.
  const platform::CancellationToken unbounded;
  const auto answer = frame.environment().showAlert(consentAlert(*request, *fingerprint), unbounded);
  if (!answer.answered(0)) co_return frame.fail(RemoteFailure::forbidden);
  RemoteLocalConsent& consent = *frame.consent();
  if (auto same = consent.requireSameConsole(); !same) co_return frame.fail(same.error());

  // The new keys are stored before the relay learns them, without the token.
  if (!stored) {
    RemoteConfiguration keys = *next;
    platform::crypto::wipeSecret(keys.nativeToken);
    keys.nativeToken.clear();
    keys.enabled = false;
    auto saved = co_await frame.store().save(std::move(keys));
    if (!saved) co_return frame.fail(saved.error());
  }
  if (auto same = consent.requireSameConsole(); !same) co_return frame.fail(same.error());

  auto management = makeManagement(*next);
  if (!management) co_return frame.fail(management.error());
  const RemoteManagement& relay = **management;
  auto registered = co_await relay.request(registerPath(), registerBody(relay.identity()));
  if (!registered) co_return frame.fail(registered.error());
  auto paired = co_await relay.request(pairPath(), pairBody(*request));
  if (!paired) co_return frame.fail(paired.error());

  const std::string controllerID = request->controller.id();
  std::erase_if(next->pins, [&](const RemotePin& pin) { return pin.id() == controllerID; });
  next->pins.push_back(request->controller);
  const RemoteHostEnrollment::Request send = [&relay](std::string path, RemoteJSON::Object body) {
    return relay.request(path, std::move(body));
  };
  const RemoteHostEnrollment::Save save = [&frame](RemoteConfiguration configuration) {
    return enrolmentSave(&frame, std::move(configuration));
  };
  const platform::Clock* clock = frame.environment().clock;
  const RemoteHostEnrollment::Now now = [clock] { return wallSeconds(clock); };
  auto enrolled = co_await RemoteHostEnrollment::perform(std::move(*next), send, save, now);
  if (!enrolled) co_return frame.fail(enrolled.error());

  bool approved = false;
  bool approvalFailed = false;
  if (request->sharedApproval) {
    auto approval = co_await sharedApproval(*enrolled, request->controller);
    approved = approval && *approval;
    approvalFailed = !approval;
  }

  const auto card = RemotePairingCard::make(relay.identity(), "host");
  if (!card) co_return frame.fail(RemoteFailure::indeterminate);
  nlohmann::json result = nlohmann::json::object();
  result["card"] = nlohmann::json::parse(card->toJson().dump());
  result["controllerId"] = controllerID;
  result["enabled"] = true;
  result["hostId"] = relay.identity().id();
  result["sharedApprovalFailed"] = approvalFailed;
  result["sharedApproved"] = approved;
  consent.finish();
  frame.postChanged();
  co_return frame.finish(result);
}

}  // namespace tw
