#pragma once

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "contracts/display_mode_option.hpp"
#include "desk/desk_profile_target.hpp"
#include "helper/core/helper_failure.hpp"
#include "model/peer.hpp"
#include "model/profile.hpp"
#include "model/screen.hpp"
#include "remote/authority/remote_control_task_scope.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

class DebugFlightRecorder;
class OperationTiming;
namespace platform {
class Clock;
}

// What the display settings model reads and calls on the central model that
// owns it. The settings model sits below the central model, so it sees its
// owner only through this interface; the central model implements it, and a
// test stands in a fake. Main thread only, like both models.
class DisplaySettingsOwner {
 public:
  virtual ~DisplaySettingsOwner() = default;

  // One helper request to the Mac at `address` ("" is this Mac), stamped with
  // protocol version 2; a reply that is not `ok` fails with its message, a
  // Mac that cannot be reached with the reason.
  virtual QCoro::Task<Expected<RPCResponse, HelperFailure>> rpc(std::string address, RPCRequest request,
                                                                ControlContext context) = 0;

  // The data directory the settings files live in.
  virtual const std::filesystem::path& storage() const = 0;
  // A settings window served by a background controller, not the controller.
  virtual bool isSettingsClient() const = 0;
  // The canvas's screens, the address of each device's Mac ("" is this Mac),
  // the configured other Macs and the screen selected on the canvas.
  virtual const std::vector<Screen>& screens() const = 0;
  virtual const std::map<std::string, std::string>& addresses() const = 0;
  virtual const std::vector<Peer>& peers() const = 0;
  virtual std::optional<std::string> selection() const = 0;
  // The Mac that coordinates the shared desk; none on the coordinator itself.
  virtual std::optional<std::string> coordinatorAddress() const = 0;
  // The names wanted for the monitors, by physical monitor identifier.
  virtual const std::map<std::string, std::string>& aliases() const = 0;
  // The revision of the shared desk last read; none before the first read.
  virtual std::optional<std::string> sharedRevision() const = 0;
  // Reads the shared desk from the coordinator and takes it in; a caller
  // that arrives while a read runs waits for the same one.
  virtual QCoro::Task<Expected<void, HelperFailure>> synchronizeDesk(ControlContext context) = 0;
  // Works this Mac's desk-edit queue as coordinator, a settings edit through
  // the settings model's shared execution.
  virtual QCoro::Task<> processDeskRequests(ControlContext context) = 0;

  // The central model's busy state, which settings operations hold.
  virtual bool busy() const = 0;
  virtual void setBusy(bool busy) = 0;
  // A preview takes the central model busy: busy set, the revision raised
  // (so that views drop what they derived) and the model's error cleared.
  virtual void takeBusyForPreview() = 0;
  // Takes in what this Mac's displays now run after a settings change.
  virtual QCoro::Task<> localDisplaySettingsChanged(ControlContext context) = 0;
  // The desk-edit queue is being worked.
  virtual bool processingDeskRequest() const = 0;
  // The open remote transaction, and whether the central model refuses
  // edits for work running in `context`.
  virtual std::optional<std::string> remoteTransactionID() const = 0;
  virtual bool editingLocked(const ControlContext& context) const = 0;
  // What the remote command running on the central model installed: its
  // route for native requests, its last check before a commit (empty when
  // none) and the profile it approved, which each commit moves on.
  virtual bool hasRemoteNativeRequest() const = 0;
  virtual std::function<Expected<void, HelperFailure>()> remoteCommitAdmission() const = 0;
  virtual std::optional<DeskProfileTarget> remoteProfileTarget() const = 0;
  virtual void setRemoteProfileTarget(std::optional<DeskProfileTarget> target) = 0;
  // The timing of the desk edit being carried out, if any.
  virtual std::shared_ptr<OperationTiming> activeDeskTiming() const = 0;

  // The committed profile of the desk, read afresh; none without one.
  virtual std::optional<Profile> committedProfile() = 0;
  // The capabilities the shared desk announced.
  virtual const std::set<std::string>& sharedCapabilities() const = 0;
  // The layout observation monitor holds an earlier arrangement for
  // displays that are expected back.
  virtual bool layoutPreservesTarget() const = 0;
  // The platform changed the display topology by itself.
  virtual void noteNativeTopologyTransition() = 0;
  // The canvas's preview of the resolution slider: one mode map (screen ID
  // → mode) per slider position, or none; and its end.
  virtual void prepareResolutionSlider(const std::vector<std::map<std::string, DisplayModeOption>>& stops) = 0;
  virtual void clearResolutionPreview() = 0;
  // Ends the canvas's preview of the new resolutions once a settings change
  // has come to its end.
  virtual void finishResolutionPreview(bool succeeded) = 0;

  // Where settings decisions are recorded, and the clock of both models.
  virtual DebugFlightRecorder& recorder() const = 0;
  virtual const platform::Clock& clock() const = 0;
};

}  // namespace tw
