#include "dispatcher/display_read_actions.hpp"

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> displaysAction(
    NativeControlDispatcher::Execution& execution, RPCResponse snapshot) {
  (void)execution;
  (void)snapshot;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> displayModesAction(
    NativeControlDispatcher::Execution& execution, DisplayModesPage page, RPCResponse settings) {
  (void)execution;
  (void)page;
  (void)settings;
  co_return Unexpected{RemoteError(RemoteFailure::unsupported)};
}

}  // namespace tw
