#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/mac/apps/presented_panel.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The simulated Mac's open alerts and sheets. Each is one file
// `alerts/<id>.json` (0600): the program, its process and start, the kind,
// the message and informative text, the buttons with whether each is
// enabled, whether it has a field, the fields by label (never their text),
// the switches with their states and the note. The program that shows it
// listens on `<run folder>/alerts/<id>.sock` for one answer per connection
// from a process of its own user: one JSON line in, one JSON line out.
// `id` is "<pid>-<n>".
Expected<std::unique_ptr<PresentedPanel>, std::string> presentSimPanel(const SimHome& home, AnswerablePanel& panel,
                                                                      std::string_view kind,
                                                                      std::function<void()> closed);

bool isAlertID(std::string_view text);

// The open alerts and sheets of the Mac, oldest first, once those whose
// program has ended are removed.
Expected<std::vector<json::Json>> openAlerts(const SimHome& home);
// Likewise, the open panels of kind `kind` only.
Expected<std::vector<json::Json>> openPanelsOfKind(const SimHome& home, std::string_view kind);

// Hands `answer` to the program that shows alert `id` and waits for its
// word: whether the alert closed, or why the answer was refused.
Expected<bool, std::string> answerSimAlert(const SimHome& home, const std::string& id, const AlertAnswer& answer);

}  // namespace tw::platform::sim
