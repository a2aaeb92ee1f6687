#pragma once

#include <string>

#include "base/expected.hpp"
#include "platform/mac/apps/alert.hpp"

namespace tw {

class RemoteMacSetupModel;
struct RemoteMacSetupState;

// The remote setup sheet as a person answers it from outside the program:
// the card editor as a field, the ten toggles as switches, the buttons by
// label (enabled or not), and this Mac's card with its fingerprint in the
// text. An answer is tried on a copy of the state first, so a refused one
// changes nothing; an accepted one is replayed through the model, as typing
// and clicks would.
class RemoteMacSetupAnswers final : public platform::AnswerablePanel {
 public:
  explicit RemoteMacSetupAnswers(RemoteMacSetupModel& model) : model_(model) {}

  platform::PanelControls controls() const override;
  // Closes the sheet only for "닫기".
  Expected<bool, std::string> answer(const platform::AlertAnswer& answer) override;

  static platform::PanelControls controlsOf(const RemoteMacSetupState& state);

 private:
  RemoteMacSetupModel& model_;
};

}  // namespace tw
