#include "dispatcher/desk_settings_actions.hpp"

#include <utility>

namespace tw {

// The bridge did the action's work and built its answer; the permit's lease
// and the transaction go back in the common exit.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> deskSettingsAction(
    NativeControlDispatcher::Execution&, RemoteJSON::Object answered) {
  co_return std::move(answered);
}

}  // namespace tw
