#include "helper/core/request_dispatcher.hpp"

namespace tw {

HelperOutcome RequestDispatcher::handleUnlocked(const RPCRequest&, const std::optional<AdmissionHook>&) {
  return Unexpected{HelperFailure(QuorvaneError("지원하지 않는 요청입니다."))};
}

}  // namespace tw
