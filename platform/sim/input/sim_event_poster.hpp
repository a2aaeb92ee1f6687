#pragma once

#include <optional>

#include "base/json_coding.hpp"
#include "platform/mac/input/event_poster.hpp"
#include "platform/mac/security/screen_lock.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// Posting on the simulated Mac. The access test is the application's
// "postEvent" grant in permissions.json. A posted event travels the chain
// of an injected one: the listening taps (with its field 42 as "userData"),
// then the system, which records it in input-log.jsonl by its kind alone,
// and a mouse event moves input.json's "pointer", unless the pointer is
// "stuck" (`tarnwick-sim input pointer stuck on`), or only after "lagMs" of
// simulated uptime (`input pointer lag <ms>`). Every posted event is also
// appended to events.jsonl (owner-only: it holds typed text), which
// `tarnwick-sim record events` lists.
//
// An event posted at the session location is handed to one delivery queue
// of the process, which routes it through the session's taps in posting
// order; `waitForSessionDeliveries` lets a test wait until the queue has
// drained.
//
// Faults: "api:events.create" (matched by "kind") makes the creation of an
// event fail; "api:events.source" the creation of an event source;
// "api:events.post" loses the posted event, as the platform's post reports
// nothing; "api:events.warp", "api:events.hideCursor" and
// "api:events.showCursor" fail the cursor's calls with their status.
//
// A warp sets input.json's "pointer" at once (a stuck or lagging pointer
// follows posted events, not warps); hiding and showing count in the
// pointer's "hiddenCount", which never falls below 0.
class SimEventPoster final : public EventPoster {
 public:
  explicit SimEventPoster(std::optional<SimHome> home) : home_(std::move(home)) {}

  bool preflight(const std::string& bundleID) const override;
  std::optional<InputEvent> keyEvent(uint16_t keyCode, bool down) const override;
  std::optional<InputEvent> mouseEvent(InputEventKind kind, InputPoint at, MouseButton button) const override;
  std::optional<InputEvent> otherMouseEvent(InputEventKind kind, InputPoint at, int64_t number) const override;
  std::optional<InputEvent> scrollEvent(int32_t wheel1, int32_t wheel2) const override;
  std::optional<InputEvent> pixelScrollEvent(int32_t wheel1, int32_t wheel2, int32_t wheel3) const override;
  std::optional<InputEventSource> privateSource() const override;
  void post(const InputEvent& event) const override;
  void postAtSession(const InputEvent& event) const override;
  InputPoint pointer() const override;
  int32_t warpCursor(InputPoint to) const override;
  int32_t hideCursor() const override;
  int32_t showCursor() const override;

  // Returns once every event posted at the session location so far has
  // been delivered.
  static void waitForSessionDeliveries();

 private:
  std::optional<InputEvent> made(InputEvent event) const;
  void deliver(const InputEvent& event, TapEntry entry) const;
  static SerialQueue& sessionDeliveries();

  std::optional<SimHome> home_;
};

// The name of an event kind in the simulated Mac's records.
const char* inputEventKindName(InputEventKind kind);

// The simulated login framework: present as mac.json's "frameworks"."login"
// says. `lockNow` locks the console, confirmed by every source, once
// console.json's "lockFacility"."confirmAfterMs" of simulated uptime have
// passed (`tarnwick-sim console lock-delay <ms>`).
class SimScreenLock final : public ScreenLock {
 public:
  explicit SimScreenLock(std::optional<SimHome> home) : home_(std::move(home)) {}

  bool available() const override;
  void lockNow() const override;

 private:
  std::optional<SimHome> home_;
};

}  // namespace tw::platform::sim
