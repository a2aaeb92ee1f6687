#include "app/display_blanking_controller.hpp"

namespace tw {

QCoro::Task<Expected<void, QuorvaneError>> DisplayBlankingController::set(bool blanked) {
  (void)blanked;
  co_return Unexpected{QuorvaneError("지원하지 않는 요청입니다.")};
}

QCoro::Task<bool> DisplayBlankingController::close() { co_return true; }

}  // namespace tw
