#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The seven desk settings actions ("displayNames", "setDisplayName",
// "layout", "setLayout", "textSize", "setTextSize", "setIndividualSize").
// The continuation receives the dictionary the settings bridge answered.

// The bridge's answer to one desk settings action.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> deskSettingsAction(
    NativeControlDispatcher::Execution& execution, RemoteJSON::Object answered);

}  // namespace tw
