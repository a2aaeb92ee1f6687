#pragma once

#include <string>

#include "base/expected.hpp"
#include "platform/mac/apps/alert.hpp"

namespace tw {

class LocalMCPSetupModel;
struct LocalMCPSetupState;

// The approval sheet as a person answers it from outside the program: its
// buttons (enabled or not), the field "연결 코드" and every toggle shown,
// by label. An answer is tried on a copy of the state first, so a refused
// one changes nothing; an accepted one is replayed through the model's own
// operations, as typing and clicks would.
class LocalMCPSetupAnswers final : public platform::AnswerablePanel {
 public:
  explicit LocalMCPSetupAnswers(LocalMCPSetupModel& model) : model_(model) {}

  platform::PanelControls controls() const override;
  // Closes the sheet only for "취소"; the other buttons leave it listed
  // (a successful approval or revocation closes it once the broker agrees).
  Expected<bool, std::string> answer(const platform::AlertAnswer& answer) override;

  static platform::PanelControls controlsOf(const LocalMCPSetupState& state);

 private:
  LocalMCPSetupModel& model_;
};

}  // namespace tw
