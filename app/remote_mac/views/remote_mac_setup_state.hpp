#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

struct RemoteMacSetupState;

// One permission toggle of the remote setup sheet: its label, the member it
// switches and the capabilities it adds to the controller's pin when on.
struct RemoteMacSetupToggle {
  std::string_view label;
  bool RemoteMacSetupState::*member;
  std::vector<std::string_view> caps;
};

// The remote setup sheet's state as a plain value: what the person pasted
// and chose, what the last action ended with, and the readers of the
// children's answers. The view model owns one and runs the actions; every
// reader here is pure and changes the state only when it accepts, so a
// failure leaves everything but `working` and `message` as it was.
struct RemoteMacSetupState {
  static constexpr size_t cardMaximum = 4'096;
  static constexpr size_t outputMaximum = 16'384;

  // The messages the actions end with.
  static constexpr const char* pairFailed = "연결하지 못했습니다. 계정과 연결 정보를 확인한 뒤 다시 연결해 주세요.";
  static constexpr const char* sharedApprovalFailed = "기기는 연결됐지만 공유 책상 접근은 승인되지 않았습니다.";
  static constexpr const char* disableFailed = "원격 연결 상태를 확인하지 못했습니다.";
  static constexpr const char* disabledLoginRequired =
      "이 Mac의 원격 연결을 껐습니다. 남은 기기 등록은 로그인 후 폐기할 수 있습니다.";
  static constexpr const char* disabledNoIdentity = "이 Mac에 등록된 원격 키가 없습니다.";
  static constexpr const char* disabledConfirmed = "원격 연결을 껐습니다.";
  static constexpr const char* disabledPending = "이 Mac에서는 껐습니다. 서버 폐기를 기다리고 있습니다.";
  static constexpr const char* retireFailed = "기존 등록 폐기를 확인하지 못했습니다. 다시 로그인해 확인해 주세요.";
  static constexpr const char* retired = "기존 원격 등록을 정리했습니다.";
  static constexpr const char* agentConfigSaved = "로컬 설정을 저장했습니다.";
  static constexpr const char* agentConfigFailed = "모니터 절전 설정을 완료하지 못했습니다.";

  std::string card;
  bool controlRead = false;
  bool display = true;
  bool power = false;
  bool screen = false;
  bool input = false;
  bool lock = false;
  bool settings = false;
  bool notifications = false;
  bool agentMode = false;
  bool sharedApproval = false;
  bool working = false;
  std::optional<std::string> message;
  bool needsRecovery = false;
  std::optional<std::string> hostCard;
  std::optional<std::string> hostFingerprint;
  bool showingExternalEnrollment = false;

  // The ten toggles in display order.
  static const std::vector<RemoteMacSetupToggle>& toggles();

  // ---- What the person can press ----
  bool paired() const { return hostCard.has_value(); }
  bool canPair() const { return !working && !paired() && !card.empty(); }

  // "status.read" and the capabilities of every toggle that is on, by wire
  // name in ascending order.
  std::set<std::string> capabilityNames() const;

  // The pasted card as the pairing request carries it: its bytes untrimmed,
  // one object of exactly the four text members, this card version, the
  // controller's role, two different keys, and a pin of those keys with the
  // chosen capabilities that validates.
  Expected<RemoteJSON::Object, RemoteError> controllerCard() const;

  // ---- The children's answers ----
  // A pairing's output: this Mac's card and its fingerprint shown, the
  // pasted card emptied. protocolError unless "enabled" is true and "card"
  // is a valid host card.
  Expected<void, RemoteError> acceptPairing(const RemoteJSON::Object& output);
  // A disable's output, or none when the child failed: the message, and
  // whether the retire button is offered.
  void acceptDisable(const RemoteJSON::Object* output);
  // A reset's output. protocolError unless "reset" is true and the old room
  // is "absent" or "revoked".
  Expected<void, RemoteError> acceptReset(const RemoteJSON::Object& output);
};

// The fingerprint of a host card's keys: base64url of the SHA-256 digest of
// the 65 bytes of `signKey` followed by the 65 of `boxKey`.
Expected<std::string, RemoteError> remoteMacSetupFingerprint(std::string_view signKey, std::string_view boxKey);

// A request for a setup child, written straight into wiped-on-release
// bytes: `members` as one compact object with the text member
// "nativeToken" added, so that the token is never held in a JSON value or a
// text of its own. protocolError for a token that is not base64url text.
Expected<platform::crypto::SecretBytes, RemoteError> remoteMacSetupRequest(const nlohmann::json& members,
                                                                          std::string_view nativeToken);

// A fixed text of the sheet: a key of the default table, whose value is the
// Korean text itself.
std::string remoteMacSetupText(const std::string& key);

}  // namespace tw
