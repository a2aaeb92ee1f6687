#pragma once

#include <vector>

#include "base/expected.hpp"
#include "connection_menu/display_connection_entry.hpp"
#include "connection_menu/display_connection_error.hpp"

// The rules that decide which menu rows may be offered and whether a chosen
// row still has to be pressed. Rows are matched by key only.
namespace tw::DisplayConnectionIntent {

// The entries in their order, each enabled only when it was, its check mark
// was readable, and no other row shares its key: two devices of one name in
// one section cannot be told apart, so neither is offered.
std::vector<DisplayConnectionEntry> eligible(const std::vector<DisplayConnectionEntry>& entries);

// Against freshly read rows: true when the chosen row still shows the state
// the user saw (so a press makes the change), false when the change has
// happened already. `changed` when the row is gone, disabled or unreadable;
// `ambiguous` when two live rows share its key.
Expected<bool, DisplayConnectionError> shouldPress(const DisplayConnectionEntry& chosen,
                                                   const std::vector<DisplayConnectionEntry>& live);

}  // namespace tw::DisplayConnectionIntent
