#include "app/local_mcp/views/local_mcp_setup_answers.hpp"

#include <vector>

#include "app/local_mcp/views/local_mcp_setup_model.hpp"
#include "app/local_mcp/views/local_mcp_setup_state.hpp"
#include "bundle/app_text.hpp"

namespace tw {
namespace {

enum class SetupButton { lookup, restart, cancel, revoke, approve };

struct SetupButtonShown {
  SetupButton button;
  std::string title;
  bool enabled = true;
};

// The buttons as the sheet shows them, in reading order.
std::vector<SetupButtonShown> setupButtons(const LocalMCPSetupState& state) {
  std::vector<SetupButtonShown> shown;
  shown.push_back({SetupButton::lookup, localMCPSetupText("연결 확인"), state.canLookup()});
  if (state.showsRestart()) {
    shown.push_back({SetupButton::restart, localMCPSetupText("승인 다시 준비"), state.canRestart()});
  }
  shown.push_back({SetupButton::cancel, localMCPSetupText("취소"), true});
  if (state.showsRevoke()) shown.push_back({SetupButton::revoke, localMCPSetupText("철회"), state.canRevoke()});
  shown.push_back({SetupButton::approve, localMCPSetupText("허용"), state.canApprove()});
  return shown;
}

std::string setupFieldLabel() { return localMCPSetupText("연결 코드"); }

}  // namespace

platform::PanelControls LocalMCPSetupAnswers::controlsOf(const LocalMCPSetupState& state) {
  platform::PanelControls controls;
  controls.message = localMCPSetupText("로컬 MCP 연결");
  controls.informativeText =
      localMCPSetupText("현재 MCP의 twklocal://connection 리소스에서 코드를 확인해 붙여 넣어 주세요.");
  for (auto& shown : setupButtons(state)) controls.buttons.push_back({std::move(shown.title), shown.enabled});
  controls.fields.push_back({setupFieldLabel(), false});
  for (auto& toggle : state.toggles()) controls.switches.push_back({std::move(toggle.label), toggle.on});
  controls.note = AppText::message(state.error.value_or(""));
  return controls;
}

platform::PanelControls LocalMCPSetupAnswers::controls() const { return controlsOf(model_.state()); }

Expected<bool, std::string> LocalMCPSetupAnswers::answer(const platform::AlertAnswer& answer) {
  // First on a copy: every name must be found and every control enabled
  // when its turn comes, or nothing changes.
  LocalMCPSetupState trial = model_.state();
  const std::string fieldLabel = setupFieldLabel();
  for (const auto& [label, text] : answer.fields) {
    if (label != fieldLabel) return Unexpected{"no field \"" + label + "\""};
    if (!trial.codeEditable()) return Unexpected{"the field \"" + label + "\" is disabled"};
    trial.setCode(text);
  }
  std::vector<LocalMCPSetupToggle> switched;
  for (const auto& [name, on] : answer.switches) {
    const auto toggles = trial.toggles();
    std::vector<std::string> labels;
    for (const auto& toggle : toggles) labels.push_back(toggle.label);
    auto place = platform::findLabelled(labels, name, "switch");
    if (!place) return Unexpected{place.error()};
    LocalMCPSetupToggle chosen = toggles[*place];
    if (chosen.kind == LocalMCPSetupToggle::Kind::period && !on && chosen.on) {
      return Unexpected{"the period \"" + name + "\" is turned off by choosing another"};
    }
    chosen.on = on;
    trial.set(chosen.kind, chosen.key, on);
    switched.push_back(std::move(chosen));
  }
  const auto buttons = setupButtons(trial);
  std::vector<std::string> titles;
  for (const auto& shown : buttons) titles.push_back(shown.title);
  auto place = platform::findLabelled(titles, answer.button, "button");
  if (!place) return Unexpected{place.error()};
  if (!buttons[*place].enabled) return Unexpected{"the button \"" + answer.button + "\" is disabled"};

  for (const auto& [label, text] : answer.fields) model_.setCodeText(text);
  for (const auto& toggle : switched) model_.setToggle(toggle.kind, toggle.key, toggle.on);
  switch (buttons[*place].button) {
    case SetupButton::lookup: model_.lookup(); return false;
    case SetupButton::restart: model_.restart(); return false;
    case SetupButton::revoke: model_.revoke(); return false;
    case SetupButton::approve: model_.approve(); return false;
    case SetupButton::cancel: model_.finish(); return true;
  }
  return false;
}

}  // namespace tw
