#include "dispatcher/pointer_action.hpp"

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> movePointerAction(
    NativeControlDispatcher::Execution& execution, PointerTarget target, std::string generation) {
  (void)execution;
  (void)target;
  (void)generation;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

}  // namespace tw
