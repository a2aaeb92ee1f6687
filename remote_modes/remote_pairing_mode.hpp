#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_pin.hpp"
#include "remote/relay/remote_configuration.hpp"
#include "remote/relay/remote_management.hpp"

namespace tw {

class RemoteModeFrame;

// `--remote-pair`: makes this Mac a remote host and pins one controller with
// the capabilities the settings window chose. The request is checked whole
// before anything is shown or written; the person at this Mac then confirms
// the controller's fingerprint in an alert; only then are the new keys
// stored, the relay told ("register", "pair"), the pin recorded and the host
// enrolled. The account token of the request is spent on the relay and
// never stored.
struct RemotePairingMode {
  // The relay client of a configuration that holds the request's token.
  using MakeManagement =
      std::function<Expected<std::unique_ptr<RemoteManagement>, RemoteError>(RemoteConfiguration configuration)>;
  // Asks the person which shared-desk groups `controller` may use and
  // records the answer for the final `configuration`: true when granted and
  // recorded, false when declined, an error when either failed.
  using SharedApproval =
      std::function<QCoro::Task<Expected<bool, RemoteError>>(RemoteConfiguration configuration, RemotePin controller)>;

  static constexpr size_t requestMaximum = 16'384;
  static constexpr std::string_view alertMessage = "원격 기기를 연결하시겠습니까?";
  static constexpr std::string_view alertExplanation =
      "이 Mac의 화면 캡처·클릭·키 입력과 지속적인 표시 설정 변경을 선택한 권한 범위에서 허용합니다. 다른 Mac이나 "
      "로그인 인증은 포함하지 않습니다.\n\n상대 기기에 표시된 두 공개 키의 지문과 권한을 직접 대조해 주세요.\n\n";
  static constexpr std::string_view connectButton = "연결";
  static constexpr std::string_view cancelButton = "취소";

  // The mode's own steps, in `frame` once its prologue loaded `stored`
  // (none: this Mac has no configuration). The exit status; every line is
  // written.
  static QCoro::Task<int> run(RemoteModeFrame& frame, std::optional<RemoteConfiguration> stored,
                              MakeManagement makeManagement, SharedApproval sharedApproval);
};

}  // namespace tw
