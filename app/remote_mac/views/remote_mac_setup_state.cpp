#include "app/remote_mac/views/remote_mac_setup_state.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "bundle/text_tables.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/protocol/remote_pairing_card.hpp"
#include "remote/protocol/remote_pin.hpp"

namespace tw {
namespace {

constexpr std::array<std::string_view, 4> kRemoteSetupCardKeys = {"version", "role", "signKey", "boxKey"};
constexpr size_t kRemoteSetupKeyBytes = 65;

RemoteError remoteSetupRefusal() { return RemoteFailure::protocolError; }

// The text member `key` of `object`, or none.
const std::string* remoteSetupText(const RemoteJSON::Object& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  if (found == object.end() || !found->second.is_string()) return nullptr;
  return found->second.get_ptr<const std::string*>();
}

bool remoteSetupTrue(const RemoteJSON::Object& object, std::string_view key) {
  return RemoteJSON::boolean(object, key) == true;
}

bool remoteSetupBase64URL(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter && c != '-' && c != '_') return false;
  }
  return true;
}

}  // namespace

const std::vector<RemoteMacSetupToggle>& RemoteMacSetupState::toggles() {
  using S = RemoteMacSetupState;
  static const std::vector<RemoteMacSetupToggle> rows{
      {"기능·콘솔 상태 보기", &S::controlRead, {"control.read"}},
      {"디스플레이 조회 및 설정", &S::display, {"display.read", "display.write"}},
      {"전원 조회 및 설정", &S::power, {"power.read", "power.write"}},
      {"화면 보기", &S::screen, {"screen.view"}},
      {"클릭·키보드 입력", &S::input, {"input.control"}},
      {"화면 잠금", &S::lock, {"power.lock"}},
      {"이름·단축키 조회 및 설정", &S::settings, {"settings.read", "settings.write"}},
      // Not a capability: the pairing request's own flag.
      {"연결 후 공유 책상 접근을 별도로 승인", &S::sharedApproval, {}},
      {"떠 있는 알림 닫기", &S::notifications, {"notification.dismiss"}},
      {"모니터 절전 중 작업", &S::agentMode, {"agent.mode"}},
  };
  return rows;
}

std::set<std::string> RemoteMacSetupState::capabilityNames() const {
  std::set<std::string> names{"status.read"};
  for (const auto& toggle : toggles()) {
    if (!(this->*toggle.member)) continue;
    for (const auto name : toggle.caps) names.emplace(name);
  }
  return names;
}

Expected<RemoteJSON::Object, RemoteError> RemoteMacSetupState::controllerCard() const {
  auto object = RemoteJSON::object(card, kRemoteSetupCardKeys, cardMaximum);
  if (!object) return Unexpected{object.error()};
  const std::string* version = remoteSetupText(*object, "version");
  const std::string* role = remoteSetupText(*object, "role");
  const std::string* signKey = remoteSetupText(*object, "signKey");
  const std::string* boxKey = remoteSetupText(*object, "boxKey");
  if (!version || !role || !signKey || !boxKey) return Unexpected{remoteSetupRefusal()};
  if (*version != RemotePairingCard::currentVersion || *role != "controller" || *signKey == *boxKey) {
    return Unexpected{remoteSetupRefusal()};
  }
  RemotePin pin{*signKey, *boxKey, {}, std::nullopt};
  for (const auto& name : capabilityNames()) {
    const auto capability = remoteCapabilityFromRawValue(name);
    if (!capability) return Unexpected{remoteSetupRefusal()};
    pin.caps.insert(*capability);
  }
  if (auto valid = pin.validate(); !valid) return Unexpected{valid.error()};
  return object;
}

Expected<void, RemoteError> RemoteMacSetupState::acceptPairing(const RemoteJSON::Object& output) {
  const auto cardMember = output.find("card");
  if (!remoteSetupTrue(output, "enabled") || cardMember == output.end() || !cardMember->second.is_object()) {
    return Unexpected{remoteSetupRefusal()};
  }
  auto host = RemotePairingCard::decode(cardMember->second.dump(), "host");
  if (!host) return Unexpected{host.error()};
  auto fingerprint = remoteMacSetupFingerprint(host->signKey, host->boxKey);
  if (!fingerprint) return Unexpected{fingerprint.error()};
  hostFingerprint = std::move(*fingerprint);
  hostCard = host->toJson().dump();
  card.clear();
  message = remoteSetupTrue(output, "sharedApprovalFailed") ? std::optional<std::string>(sharedApprovalFailed)
                                                           : std::nullopt;
  needsRecovery = false;
  return {};
}

void RemoteMacSetupState::acceptDisable(const RemoteJSON::Object* output) {
  if (!output || !remoteSetupTrue(*output, "disabled")) {
    message = disableFailed;
    return;
  }
  hostCard = std::nullopt;
  hostFingerprint = std::nullopt;
  const std::string* revocation = remoteSetupText(*output, "serverRevocation");
  const std::string_view said = revocation ? std::string_view(*revocation) : std::string_view();
  needsRecovery = said == "login-required" || said == "pending";
  if (said == "login-required") {
    message = disabledLoginRequired;
  } else if (said == "no-local-identity") {
    message = disabledNoIdentity;
  } else if (said == "confirmed" || said == "not-enrolled") {
    message = disabledConfirmed;
  } else {
    message = disabledPending;
  }
}

Expected<void, RemoteError> RemoteMacSetupState::acceptReset(const RemoteJSON::Object& output) {
  const std::string* oldRoom = remoteSetupText(output, "oldRoomState");
  if (!remoteSetupTrue(output, "reset") || !oldRoom || (*oldRoom != "absent" && *oldRoom != "revoked")) {
    return Unexpected{remoteSetupRefusal()};
  }
  hostCard = std::nullopt;
  hostFingerprint = std::nullopt;
  needsRecovery = false;
  message = retired;
  return {};
}

Expected<std::string, RemoteError> remoteMacSetupFingerprint(std::string_view signKey, std::string_view boxKey) {
  auto sign = RemoteBytes::decode(signKey, kRemoteSetupKeyBytes);
  if (!sign) return Unexpected{sign.error()};
  auto box = RemoteBytes::decode(boxKey, kRemoteSetupKeyBytes);
  if (!box) return Unexpected{box.error()};
  std::vector<uint8_t> keys = std::move(*sign);
  keys.insert(keys.end(), box->begin(), box->end());
  const auto digest = platform::crypto::sha256(std::span<const uint8_t>(keys));
  return RemoteBytes::encode(std::span<const uint8_t>(digest));
}

Expected<platform::crypto::SecretBytes, RemoteError> remoteMacSetupRequest(const nlohmann::json& members,
                                                                          std::string_view nativeToken) {
  if (!members.is_object() || members.contains("nativeToken") || !remoteSetupBase64URL(nativeToken)) {
    return Unexpected{remoteSetupRefusal()};
  }
  // The other members hold nothing secret; the token goes in first, between
  // two fixed pieces, so that it needs no escaping and no copy.
  const std::string rest = members.dump();
  constexpr std::string_view opening = "{\"nativeToken\":\"";
  const std::string_view closing = members.empty() ? std::string_view("\"}") : std::string_view("\",");
  const std::string_view tail = std::string_view(rest).substr(1);  // after "{"
  const std::string_view after = members.empty() ? std::string_view() : tail;
  platform::crypto::SecretBytes request(opening.size() + nativeToken.size() + closing.size() + after.size());
  uint8_t* at = request.data();
  for (const std::string_view piece : {opening, nativeToken, closing, after}) {
    if (piece.empty()) continue;
    std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
  return request;
}

std::string remoteMacSetupText(const std::string& key) {
  return TextTables::main().lookup(TextTables::Table::messages, key);
}

}  // namespace tw
