#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "platform/mac/apps/alert.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw::platform {
class Displays;
}

namespace tw::RemoteAgentModeConfiguration {

// One online monitor that the agent-mode setup may put to sleep, as the
// person confirms it. Every online display must be one: the setup enrols
// the whole set or nothing.
struct PanelBinding {
  uint32_t id = 0;
  std::string uuid;      // upper-case UUID text
  std::string identity;  // "vendor:product:serial"
  std::string name;      // for the dialog

  friend bool operator==(const PanelBinding&, const PanelBinding&) = default;
};

// The online monitors other than `excluding`, sorted by UUID. unsupported
// when the display list cannot be read, is empty or longer than 32, or holds
// a built-in, mirrored or serial-less display or one without a UUID;
// indeterminate when the list cannot be read after its count.
Expected<std::vector<PanelBinding>, RemoteError> bindings(std::optional<uint32_t> excluding,
                                                          const platform::Displays& displays);

// The check boxes of the choice dialog: the first button is enabled only
// while the test is allowed, there is a box and every box is on.
struct PanelChoices {
  bool allowed = false;
  std::vector<bool> boxes;

  bool primaryEnabled() const;
  // The dialog's buttons for the boxes `states`: the rule the alert
  // re-applies at every toggle.
  std::vector<bool> update(const std::vector<bool>& states) const;
};

inline constexpr std::string_view unnamedMonitor = "외장 모니터";

inline constexpr std::string_view choiceMessage = "모니터 절전 중 원격 작업";
inline constexpr std::string_view choiceFirstParagraph =
    "이미 로그인한 같은 GUI에서 별도 작업 화면을 만듭니다. 배치가 바뀔 수 있으며 현장 사람이 모니터를 깨울 수 "
    "있습니다. 잠금 해제나 에이전트 전용 격리가 아닙니다.";
inline constexpr std::string_view choiceSecondParagraph =
    "아래 외장 모니터를 모두 직접 선택하시면 짧게 절전시킨 뒤 독립 감시자가 다시 켭니다. 전원 버튼으로 직접 "
    "복구할 수 있을 때만 시험해 주세요. 실제 꺼짐과 복구를 확인한 뒤에만 저장합니다. 내장 화면·모델이 불분명한 "
    "연결은 지원하지 않습니다.";
inline constexpr std::string_view testButton = "선택한 모니터 절전·복구 시험";
inline constexpr std::string_view switchOffButton = "이 모드 끄기";
inline constexpr std::string_view cancelButton = "취소";

inline constexpr std::string_view confirmationMessage = "모든 실물 모니터가 꺼졌다가 다시 켜졌습니까?";
inline constexpr std::string_view confirmationText =
    "화면의 검은 그림이 아니라 실제 패널이 절전했고, 전원과 원래 화면이 복구된 것을 직접 확인한 경우에만 저장해 "
    "주세요.";
inline constexpr std::string_view confirmButton = "모든 모니터의 실제 절전·복구 확인";
inline constexpr std::string_view discardButton = "저장하지 않기";

// The choice dialog for `bindings`: one box per binding, titled with its
// name, and the first button under `choices`' rule.
platform::Alert choiceAlert(const std::vector<PanelBinding>& bindings, const PanelChoices& choices);
platform::Alert confirmationAlert();

}  // namespace tw::RemoteAgentModeConfiguration
