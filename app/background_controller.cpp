#include "app/background_controller.hpp"

#include "app/app_presentation.hpp"
#include "platform/distributed_center.hpp"

namespace tw {

void BackgroundController::stopAll(const platform::DistributedCenter& center, const AppBundle& bundle) {
  // Best effort, like any distributed notification: a missing listener is
  // not an error.
  (void)center.post(AppPresentation::rootID(bundle) + ".quit");
  (void)center.post(AppPresentation::backgroundID(bundle) + ".quit");
}

}  // namespace tw
