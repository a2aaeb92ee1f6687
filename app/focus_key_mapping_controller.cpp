#include "app/focus_key_mapping_controller.hpp"

namespace tw {

QCoro::Task<bool> FocusKeyMappingController::close(bool invalidate) {
  (void)invalidate;
  co_return true;
}

QCoro::Task<Expected<void, QuorvaneError>> FocusKeyMappingController::start() {
  co_return Expected<void, QuorvaneError>{};
}

}  // namespace tw
