#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "contracts/display_settings_change.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The arguments of "setDisplay", checked in this order: "changes" a list of 1
// to 32 dictionaries, "expected" a dictionary of 1 to 32 texts, each change
// with only the keys "displayUUID", "modeID", "modeKey", "role" and
// "mirrorSourceUUID" and "displayUUID" a text (protocolError otherwise); the
// changes decoded as records (the decoder's own error, which is no remote
// failure code); and no display named twice (protocolError).
struct DisplayChangeArguments {
  std::vector<DisplaySettingsChange> changes;
  std::map<std::string, std::string> expected;  // per screen ID, the digest "displays" gave

  static Expected<DisplayChangeArguments, RemoteError> read(const RemoteJSON::Object& arguments);
};

// "setDisplay": changes the mode, role or mirroring of displays of this Mac
// as a shared-desk publication, once the routing's guards passed inside the
// publication transaction and the context was refreshed.
//
// The arguments are checked before the helper hears of them (protocolError;
// a change that does not decode fails with the decoder's own error), then
// the change goes to the helper in three requests under one fresh upper-case
// token: a permitted preview asked to commit at once, its finalize, and a
// cancel while the committed preview is not finalized. A preview the helper
// refuses (a stale "expected" among others) is conflict without a cancel; a
// preview that did not commit is cancelled and conflict; a finalize that
// fails is cancelled and passes its failure on, one that is refused is
// cancelled and indeterminate. The outcome of a cancel never replaces the
// failure reported. Once finalized nothing is cancelled any more: the
// displays are held against the publication plan (indeterminate otherwise,
// the change staying applied), the same check is left with the context's
// result authorization, and the answer is {"settings", "expected"} as
// "displays" gives them.
QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> setDisplayAction(
    NativeControlDispatcher::Execution& execution);

}  // namespace tw
