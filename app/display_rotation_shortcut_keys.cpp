#include "app/display_rotation_shortcut_keys.hpp"

namespace tw {

Expected<void, QuorvaneError> DisplayRotationShortcutKeys::start(bool allowed, bool arrows, bool reset,
                                                                 Action action) {
  (void)allowed;
  (void)arrows;
  (void)reset;
  (void)action;
  return {};
}

}  // namespace tw
