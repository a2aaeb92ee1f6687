#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "remote/relay/remote_configuration.hpp"

namespace tw {

class RemoteModeFrame;

// `--remote-reset`: starts this Mac's remote hosting over with a new device
// identity once the person at this Mac confirms. The authority is rotated
// before the relay is asked to retire the old room, so that from then on the
// old record serves no remote work even if the run stops (the agent's
// pending-disable recovery then disables it); only once the room is retired
// is the new, disabled record stored, every shared-desk approval dropped and
// the old identity's operation ledger closed. The result carries the new
// pairing card.
struct RemoteResetMode {
  static constexpr size_t requestMaximum = 8'192;
  static constexpr std::string_view alertMessage = "원격 연결을 새로 등록하시겠습니까?";
  static constexpr std::string_view alertExplanation =
      "이 Mac의 기존 원격 기기 승인을 모두 해제하고 새 기기 키를 만듭니다. 이 Mac의 디스플레이 설정은 그대로 "
      "유지됩니다. 새 계정 세션과 연결할 기기를 다시 승인하셔야 합니다.";
  static constexpr std::string_view resetButton = "새로 등록";
  static constexpr std::string_view cancelButton = "취소";

  // The mode's own steps, in `frame` once its prologue (with the local
  // consent) loaded `stored` (none: this Mac has no configuration). The exit
  // status; every line is written.
  static QCoro::Task<int> run(RemoteModeFrame& frame, std::optional<RemoteConfiguration> stored);
};

}  // namespace tw
