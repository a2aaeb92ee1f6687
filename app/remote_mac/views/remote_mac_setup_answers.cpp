#include "app/remote_mac/views/remote_mac_setup_answers.hpp"

#include <vector>

#include "app/remote_mac/views/remote_mac_setup_model.hpp"
#include "app/remote_mac/views/remote_mac_setup_state.hpp"
#include "bundle/app_text.hpp"

namespace tw {
namespace {

enum class RemoteSetupButton { copy, retire, external, agentMode, pair, disable, close };

struct RemoteSetupButtonShown {
  RemoteSetupButton button;
  std::string title;
  bool enabled = true;
};

// The buttons as the sheet shows them, top to bottom and left to right.
std::vector<RemoteSetupButtonShown> remoteSetupButtons(const RemoteMacSetupState& state) {
  std::vector<RemoteSetupButtonShown> shown;
  if (state.paired()) shown.push_back({RemoteSetupButton::copy, remoteMacSetupText("연결 정보 복사"), true});
  if (state.needsRecovery) {
    shown.push_back({RemoteSetupButton::retire, remoteMacSetupText("로그인하고 기존 기기 등록 폐기"), !state.working});
  }
  shown.push_back({RemoteSetupButton::external, remoteMacSetupText("외부 MCP 연결…"), !state.working});
  shown.push_back({RemoteSetupButton::agentMode, remoteMacSetupText("모니터 절전 중 작업의 로컬 승인…"), !state.working});
  if (!state.paired()) shown.push_back({RemoteSetupButton::pair, remoteMacSetupText("로그인하고 연결"), state.canPair()});
  shown.push_back({RemoteSetupButton::disable, remoteMacSetupText("이 Mac 원격 연결 끄기"), !state.working});
  shown.push_back({RemoteSetupButton::close, remoteMacSetupText("닫기"), true});
  return shown;
}

std::string remoteSetupCardLabel() { return remoteMacSetupText("iPhone의 연결 정보를 붙여 넣어 주세요."); }

std::vector<std::string> remoteSetupSwitchLabels() {
  std::vector<std::string> labels;
  for (const auto& toggle : RemoteMacSetupState::toggles()) labels.push_back(remoteMacSetupText(std::string(toggle.label)));
  return labels;
}

}  // namespace

platform::PanelControls RemoteMacSetupAnswers::controlsOf(const RemoteMacSetupState& state) {
  platform::PanelControls controls;
  controls.message = remoteMacSetupText("원격 연결");
  if (state.paired()) {
    controls.informativeText = remoteMacSetupText("이 Mac의 연결 정보를 iPhone에 붙여 넣어 주세요.") + "\n" + *state.hostCard;
    if (state.hostFingerprint) controls.informativeText += "\n" + *state.hostFingerprint;
  } else {
    controls.informativeText = remoteSetupCardLabel();
    controls.fields.push_back({remoteSetupCardLabel(), false});
    const auto labels = remoteSetupSwitchLabels();
    const auto& toggles = RemoteMacSetupState::toggles();
    for (size_t i = 0; i < toggles.size(); ++i) controls.switches.push_back({labels[i], state.*toggles[i].member});
  }
  for (auto& shown : remoteSetupButtons(state)) controls.buttons.push_back({std::move(shown.title), shown.enabled});
  controls.note = AppText::message(state.message.value_or(""));
  return controls;
}

platform::PanelControls RemoteMacSetupAnswers::controls() const { return controlsOf(model_.state()); }

Expected<bool, std::string> RemoteMacSetupAnswers::answer(const platform::AlertAnswer& answer) {
  // First on a copy: every name must be found and every control enabled
  // when its turn comes, or nothing changes.
  RemoteMacSetupState trial = model_.state();
  const std::string cardLabel = remoteSetupCardLabel();
  for (const auto& [label, text] : answer.fields) {
    if (trial.paired() || label != cardLabel) return Unexpected{"no field \"" + label + "\""};
    if (trial.working) return Unexpected{"the field \"" + label + "\" is disabled"};
    trial.card = text;
  }
  const auto labels = remoteSetupSwitchLabels();
  const auto& toggles = RemoteMacSetupState::toggles();
  std::vector<std::pair<size_t, bool>> switched;
  for (const auto& [name, on] : answer.switches) {
    if (trial.paired()) return Unexpected{"no switch \"" + name + "\""};
    auto place = platform::findLabelled(labels, name, "switch");
    if (!place) return Unexpected{place.error()};
    if (trial.working) return Unexpected{"the switch \"" + name + "\" is disabled"};
    trial.*toggles[*place].member = on;
    switched.emplace_back(*place, on);
  }
  const auto buttons = remoteSetupButtons(trial);
  std::vector<std::string> titles;
  for (const auto& shown : buttons) titles.push_back(shown.title);
  auto place = platform::findLabelled(titles, answer.button, "button");
  if (!place) return Unexpected{place.error()};
  if (!buttons[*place].enabled) return Unexpected{"the button \"" + answer.button + "\" is disabled"};

  for (const auto& [label, text] : answer.fields) model_.setCardText(text);
  for (const auto& [at, on] : switched) model_.setToggle(int(at), on);
  switch (buttons[*place].button) {
    case RemoteSetupButton::copy: model_.copyHostCard(); return false;
    case RemoteSetupButton::retire: model_.retireRegistration(); return false;
    case RemoteSetupButton::external: model_.showExternalEnrollment(); return false;
    case RemoteSetupButton::agentMode: model_.approveAgentMode(); return false;
    case RemoteSetupButton::pair: model_.pair(); return false;
    case RemoteSetupButton::disable: model_.disable(); return false;
    case RemoteSetupButton::close: model_.close(); return true;
  }
  return false;
}

}  // namespace tw
