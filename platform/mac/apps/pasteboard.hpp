#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"

namespace tw::platform {

// The general pasteboard of this user's session: what a copy button puts
// there is what the person pastes elsewhere. Here it is one private file of
// the simulated Mac, replaced whole on every change, so that a reader never
// sees half a copy and a person can read it from outside the program.
struct Pasteboard {
  // Empties it.
  static Expected<void> clear();
  // Empties it, then holds `text` as plain text.
  static Expected<void> putPlainText(std::string_view text);
  // The plain text it holds; "" when it holds none.
  static Expected<std::string> plainText();
};

}  // namespace tw::platform
