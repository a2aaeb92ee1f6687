#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "base/quorvane_error.hpp"
#include "lab/routing_fixture_access.hpp"
#include "lab/routing_report_writer.hpp"
#include "model/anchor.hpp"
#include "model/frame.hpp"
#include "platform/mac/displays/display_reconfiguration.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/input/event_poster.hpp"
#include "platform/mac/input/event_tap_source.hpp"
#include "platform/mac/input/event_taps.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "routing/geometry/routing_display.hpp"
#include "routing/geometry/routing_gesture_lifecycle.hpp"
#include "routing/geometry/routing_motion_state.hpp"

class QObject;
class QTimer;

namespace tw {

class RoutingAutomatedTrial;
struct RoutingWindowPositionResult;

// What the probe is told to do, read from a JSON object whose keys are the
// field names (unknown keys are ignored).
struct RoutingProbeConfig {
  struct Display {
    std::string id;  // the display's UUID
    std::string deviceID;
    Frame nativeFrame;
    Frame physicalFrame;

    static Display fromJson(const json::Json& j);
    json::Json toJson() const;
  };

  int32_t fixturePID = 0;
  std::string localDeviceID;  // marks this Mac's displays in `displays`
  std::vector<Display> displays;
  std::string reportPath;
  std::optional<double> timeout;  // seconds
  std::optional<std::string> automationTriggerPath;
  std::optional<std::string> automationResultPath;

  static RoutingProbeConfig fromJson(const json::Json& j);
  json::Json toJson() const;
};

// The routing probe: a session event tap that recognises a left press on the
// title bar of the fixture window of another process and from then on moves
// the pointer and the window itself through the routing motion state, so
// that every edge crossing is decided by the routing geometry, while the
// user's drag events are swallowed. What happens goes to the report, one row
// at a time. It stops on display changes, its run limit, a closed fixture,
// the stop file and Escape, and hosts the automated round trip.
//
// Main thread only: the tap's callback, both timers, the display callback's
// queued work and the trial all run on the main loop, so nothing here needs a
// lock. Report writes run on the writer's own queue.
class RoutingProbe {
 public:
  // What the probe uses of the system; tests hand in their own.
  struct System {
    RoutingFixtureAccess::System fixture;
    platform::EventTaps* taps = nullptr;
    const platform::EventPoster* poster = nullptr;
    const platform::Displays* displays = nullptr;
    platform::DisplayReconfiguration* reconfiguration = nullptr;
    const platform::Clock* clock = nullptr;
    // The application whose grants the tap is made under.
    std::string bundleID;
    // Ends the main loop once the probe finished.
    std::function<void()> stopRunLoop;

    // This Mac's facilities, with the application's main loop.
    static System standard();
  };

  // The drag in progress.
  struct Drag {
    RoutingMotionState motion;  // the display and the native pointer point
    Point grab;                 // the pointer's offset from the window's top-left corner at the press
    Point original;             // the window's top-left corner at the press
  };

  static constexpr double tickSeconds = 0.1;
  // The slow checks (files, the fixture process, the run limit, the
  // display list) run at most this often.
  static constexpr double inspectionSeconds = 0.5;
  static constexpr size_t maximumRows = 1000;
  static constexpr size_t maximumOnlineDisplays = 128;
  static constexpr int64_t escapeKeyCode = 53;

  // The event types the tap takes: left down, left up, mouse moved, left
  // dragged and key down.
  static constexpr uint64_t tapMask = (uint64_t{1} << platform::tap_event::leftMouseDown) |
                                      (uint64_t{1} << platform::tap_event::leftMouseUp) |
                                      (uint64_t{1} << platform::tap_event::mouseMoved) |
                                      (uint64_t{1} << platform::tap_event::leftMouseDragged) |
                                      (uint64_t{1} << platform::tap_event::keyDown);

  // Creation: the displays checked, the fixture bound and the report file
  // made; fails with the error of the step that failed.
  static Expected<std::unique_ptr<RoutingProbe>, QuorvaneError> make(RoutingProbeConfig config, System system);
  static Expected<std::unique_ptr<RoutingProbe>, QuorvaneError> make(RoutingProbeConfig config);
  ~RoutingProbe();
  RoutingProbe(const RoutingProbe&) = delete;
  RoutingProbe& operator=(const RoutingProbe&) = delete;

  // Whether the local displays are online exactly as configured.
  Expected<void, QuorvaneError> validateNativeFrames();
  // Installs the tap, the display callback and the timer, and says ready;
  // after a failure the probe has stopped and the report is flushed.
  Expected<void, QuorvaneError> start();
  // The first reason is kept; nothing after the finish.
  void stop(const std::string& reason, bool emergency);
  // Once: removes the tap, the timer and the display callback, appends
  // "stopped" and ends the main loop.
  void finishStop();
  // Adds `elapsed` to the row and keeps the last `maximumRows` rows, which
  // the writer then rewrites.
  void append(RoutingReportRow row);
  // The tap's answer to one event: the event, passed on, or none, dropped.
  std::optional<platform::TapEvent> handle(uint32_t type, const platform::TapEvent& event);
  // The display reconfiguration callback, with the probe as `user`; it may
  // run on any thread and queues its stop to the main loop.
  static void displayCallback(uint32_t display, uint32_t flags, void* user);
  // One tick of the 0.1 s timer.
  void tick();
  // On a probe that was made but not started: moves the fixture window to
  // one or two computed places on this Mac's displays, compares where it
  // went, moves it back and reports each step (routing_window_positions.cpp).
  RoutingWindowPositionResult testWindowPositions();

  // Whether `point` lies in the title-bar zone of a window at `frame`.
  static bool inTitleBarZone(const Frame& frame, Point point);
  // The run limit in seconds for the configured `timeout`.
  static double runLimit(std::optional<double> timeout);

  const RoutingProbeConfig& config() const { return config_; }
  const std::vector<RoutingDisplay>& displays() const { return displays_; }
  RoutingFixtureAccess& fixture() { return fixture_; }
  RoutingReportWriter& reporter() { return *reporter_; }
  const System& system() const { return system_; }
  // Uptime in seconds, now and when the probe was made.
  double now() const;
  double startTime() const { return startTime_; }
  bool failed() const { return failed_; }
  void setFailed() { failed_ = true; }
  bool cleanedUp() const { return cleanedUp_; }
  bool started() const { return tap_ != nullptr; }
  RoutingGestureLifecycle& lifecycle() { return lifecycle_; }
  const std::optional<Drag>& drag() const { return drag_; }
  const std::optional<std::string>& stopReason() const { return stopReason_; }
  const std::deque<RoutingReportRow>& metrics() const { return metrics_; }
  int64_t sampleCount() const { return sampleCount_; }
  RoutingAutomatedTrial* automatedTrial() { return automatedTrial_.get(); }
  bool trialStopping() const { return trialStopping_; }

 private:
  RoutingProbe(RoutingProbeConfig config, System system, std::vector<RoutingDisplay> displays,
               RoutingFixtureAccess fixture, std::unique_ptr<RoutingReportWriter> reporter, double startTime);

  Expected<void, QuorvaneError> install();
  void inspect(double now);
  bool isOwn(const platform::TapEvent& event) const;
  bool trialRunning() const;
  void trialFails(const std::string& message);
  std::optional<platform::TapEvent> leftDown(const platform::TapEvent& event, bool own);
  std::optional<platform::TapEvent> dragStep(const platform::TapEvent& event);
  std::optional<RoutingDisplay> localDisplayContaining(Point point) const;
  bool trialInFlight() const;

  RoutingProbeConfig config_;
  System system_;
  std::vector<RoutingDisplay> displays_;
  RoutingFixtureAccess fixture_;
  std::unique_ptr<RoutingReportWriter> reporter_;
  std::shared_ptr<platform::EventTap> tap_;
  std::unique_ptr<platform::EventTapSource> source_;
  std::unique_ptr<QTimer> timer_;
  double startTime_ = 0;
  bool failed_ = false;
  bool cleanedUp_ = false;
  RoutingGestureLifecycle lifecycle_;
  std::optional<Drag> drag_;
  std::optional<std::string> stopReason_;
  std::deque<RoutingReportRow> metrics_;
  int64_t sampleCount_ = 0;
  bool displayCallbackRegistered_ = false;
  std::unique_ptr<RoutingAutomatedTrial> automatedTrial_;
  bool trialStopping_ = false;
  std::optional<double> lastInspection_;
  // The context of the display callback's queued work: last, so that it goes
  // first and no queued stop reaches a probe that is gone.
  std::unique_ptr<QObject> mainContext_;
};

}  // namespace tw
