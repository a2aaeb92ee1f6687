#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/expected.hpp"
#include "platform/mac/input/event_poster.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/agent/remote_work_display_records.hpp"
#include "remote/permits/remote_native_capture.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

namespace platform {
class Console;
class Permissions;
class ScreenCapture;
}  // namespace platform
class RemoteWorkDisplayManager;
struct RemoteExecutionContext;

// What an agent does on its work display: one JPEG of it, a pointer move to
// a point given in fractions of it, and a left click there. Each operation
// names the session and its owner, reaches the display only through the
// work display manager, and checks the caller's authority and the console
// around every native step, so that an image or an event never comes from
// or goes to anything but the live work display and never outlives the
// authority that asked for it.
//
// The operations run on the manager's event loop. Events are made, checked
// and posted inside the manager's `perform`, with no suspension between the
// manager's last check and the post; every suspension (a framework call, a
// sleep, a manager call) is followed by the manager's `validate` before its
// result is used. Events already posted when a later check fails are not
// undone. Holds no state.
//
// The manager is held only across each of its own calls: one that is gone
// by then fails the operation offline.
struct RemoteWorkDisplayActions {
  static constexpr std::chrono::milliseconds pointerArrival{250};
  static constexpr std::chrono::milliseconds pointerPoll{10};

  // The facilities the actions reach, and the application whose grants
  // count. They must outlive the operation.
  struct Facilities {
    const platform::ScreenCapture& capture;
    const platform::EventPoster& poster;
    const platform::Console& console;
    platform::Permissions& permissions;
    std::string bundleID;
    const platform::Clock& clock;  // the pointer's confirmation deadline and polls

    // This process's Mac, for this process's own bundle.
    static Facilities system();
  };

  using Manager = std::weak_ptr<RemoteWorkDisplayManager>;

  // The global point at fractions `x` and `y` of the target's display: 0
  // is its first point column or row and 1 its last. protocolError for a
  // fraction that is not finite or lies outside 0...1; expired for a display
  // whose observed bounds are not finite.
  static Expected<platform::InputPoint, RemoteError> point(double x, double y, const RemoteWorkDisplayTarget& target);

  // One JPEG of the session's display, scaled as the physical captures are
  // (at most 1920 on the longer side) and no larger than 4 MiB. The
  // manager's failures; authenticationRequired or permissionRequired from
  // `requireNative`; conflict when the display is not shareable or reports
  // no size; the framework's failures; indeterminate or limited from the
  // encoding.
  static QCoro::Task<Expected<RemoteCapture, RemoteError>> capture(Manager manager, std::string sessionID,
                                                                   RemoteWorkDisplayOwner owner,
                                                                   RemoteExecutionContext context,
                                                                   platform::TaskContext task, Facilities facilities);
  static QCoro::Task<Expected<RemoteCapture, RemoteError>> capture(Manager manager, std::string sessionID,
                                                                   RemoteWorkDisplayOwner owner,
                                                                   RemoteExecutionContext context,
                                                                   platform::TaskContext task);

  // {"moved": true, "workSessionID": the session's id} once the pointer is
  // within one point of the point asked for; indeterminate when no event can
  // be made or the pointer is not there after `pointerArrival` (the event was
  // posted all the same); a cancelled poll's failure; the failures of
  // `point`, `requireNative` and the manager.
  static QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> movePointer(Manager manager, std::string sessionID,
                                                                            RemoteWorkDisplayOwner owner,
                                                                            RemoteExecutionContext context, double x,
                                                                            double y, platform::TaskContext task,
                                                                            Facilities facilities);
  static QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> movePointer(Manager manager, std::string sessionID,
                                                                            RemoteWorkDisplayOwner owner,
                                                                            RemoteExecutionContext context, double x,
                                                                            double y, platform::TaskContext task);

  // {"submitted": true, "workSessionID": the session's id} once a left
  // button press and its release were posted at the point; the failures as
  // for `movePointer`, without the wait.
  static QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> click(Manager manager, std::string sessionID,
                                                                      RemoteWorkDisplayOwner owner,
                                                                      RemoteExecutionContext context, double x,
                                                                      double y, platform::TaskContext task,
                                                                      Facilities facilities);
  static QCoro::Task<Expected<RemoteJSON::Object, RemoteError>> click(Manager manager, std::string sessionID,
                                                                      RemoteWorkDisplayOwner owner,
                                                                      RemoteExecutionContext context, double x,
                                                                      double y, platform::TaskContext task);

  // The check before every native step, in this order, the first failure
  // deciding: authenticationRequired once the uptime reached the context's
  // monotonic deadline, for a cancelled task, once the wall time in whole
  // seconds reached `expiresAt`, for a scope that permits no GUI work, a
  // console that is no longer the scope, or secure event input on; then
  // permissionRequired without the grant to post events (`input`) or to
  // record the screen. It only asks: nobody is prompted.
  static Expected<void, RemoteError> requireNative(const RemoteExecutionContext& context, bool input,
                                                   const platform::TaskContext& task, const Facilities& facilities);
};

}  // namespace tw
