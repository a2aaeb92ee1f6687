#pragma once

#include <functional>
#include <string>

#include "base/expected.hpp"

namespace tw {

namespace platform {
class DistributedCenter;
}

// Closes a view's sheet when the process is asked to quit: every delivery of
// `notification` on the distributed center, from any sender, sets the
// sheet's presentation to false through its binding.
struct AppSheetTermination {
  std::function<void(bool)> isPresented;  // the sheet's two-way binding (its setter)
  std::string notification;

  // Starts observing on `center`, which must outlive the observation.
  Expected<void> attach(platform::DistributedCenter& center) const;
};

}  // namespace tw
