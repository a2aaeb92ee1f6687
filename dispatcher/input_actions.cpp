#include "dispatcher/input_actions.hpp"

#include <utility>

namespace tw {

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> inputAction(
    NativeControlDispatcher::Execution& execution, RemoteNativePermit permit) {
  auto posting = execution.input(permit);
  co_return co_await std::move(posting);
}

}  // namespace tw
