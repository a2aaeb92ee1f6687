#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>
#include <optional>
#include <string>

#include "rpc/operations/all_mac_display_sleep_operation.hpp"

namespace tw {

class QuorvaneDelegate;

// The application delegate's display-off commands, the default of its
// environment's hooks of the same names.
struct DisplayOffCommands {
  // Turns the displays of every Mac (no address), of this Mac ("") or of one
  // other Mac off, or back on while an earlier display-off is in force. The
  // work runs in the delegate's `displaySleepTask`.
  static void turnOffMacDisplays(QuorvaneDelegate& delegate, std::optional<std::string> address);
  // Re-arms the display-off hot keys (`local`, `all`) and, with them, the
  // notification-dismiss key and its focus-key mapping. The work runs in the
  // delegate's `shortcutUpdate`, each update after the one before it.
  static void updateDisplaySleepShortcuts(QuorvaneDelegate& delegate, bool local, bool all);

  // The display-off operation's request to one Mac (`address`, empty: this
  // Mac, answered by its blanking). Turning displays back on is never
  // refused; anything else is refused while the central model is busy.
  static QCoro::Task<Expected<RPCResponse, AllMacDisplaySleepOperation::RPCFailure>> request(
      QPointer<QuorvaneDelegate> self, std::string address, RPCRequest request, platform::TaskContext context);
};

}  // namespace tw
