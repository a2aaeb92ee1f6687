#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lab/routing_report_writer.hpp"
#include "model/anchor.hpp"
#include "model/frame.hpp"
#include "platform/mac/input/event_poster.hpp"

class QTimer;

namespace tw {

class RoutingProbe;

// The automated round trip: without a person at the mouse, it checks that
// dragging the fixture window by its title bar carries it from the left
// display onto the right one and back exactly as the routing geometry
// predicts, through the probe's real event tap. It posts sixteen left-button
// events one at a time at the session location and, a tick later, verifies
// what the probe did with each; then it puts the window and the pointer back
// and reports a result to the probe's report and to the result file.
//
// Main thread only. The probe owns the trial; the trial refers back to it.
class RoutingAutomatedTrial {
 public:
  // The mark in the source user-data field of every generated event, by
  // which the probe knows its own events. Any poster may stamp it, so it
  // proves nothing about where an event came from.
  static constexpr int64_t eventTag = 0x54574C4142545249;
  static constexpr double stepSeconds = 0.08;
  static constexpr const char* method = "generated-session-events";

  // One planned event: its type (a tap event type), where, the integer
  // mouse delta it carries and the display it must land on.
  struct Action {
    uint32_t type = 0;
    Point point;
    Point delta;
    std::string screenID;
  };
  // The posted action awaiting verification, with the probe's sample count
  // before it.
  struct Pending {
    uint32_t type = 0;
    Point point;
    std::string screenID;
    int64_t sampleCount = 0;
  };

  explicit RoutingAutomatedTrial(RoutingProbe& probe);
  ~RoutingAutomatedTrial();
  RoutingAutomatedTrial(const RoutingAutomatedTrial&) = delete;
  RoutingAutomatedTrial& operator=(const RoutingAutomatedTrial&) = delete;

  // Plans the round trip and starts the step timer; a refusal ends the trial
  // through `fail`.
  void start();
  // One tick of the step timer: verifies the pending action, then posts the
  // next one or finishes.
  void step();
  void fail(const std::string& message);
  // Once: puts the window and the pointer back, and reports the result.
  void finishFromProbe();
  // The probe's tap saw one of the trial's events.
  void eventSeen();

  bool finished() const { return finished_; }
  bool validatedComplete() const { return validatedComplete_; }
  int64_t inFlightEvents() const { return inFlightEvents_; }
  const std::vector<Action>& actions() const { return actions_; }
  const std::optional<std::string>& problem() const { return problem_; }
  const std::optional<Frame>& originalFrame() const { return originalFrame_; }
  // The result object, as the report and the result file hold it.
  RoutingReportRow result() const;

 private:
  std::optional<std::string> plan();
  std::optional<std::string> verifyPending();
  std::optional<std::string> postNext();

  RoutingProbe& probe_;
  std::unique_ptr<QTimer> timer_;
  std::optional<Frame> originalFrame_;
  std::optional<platform::InputPoint> originalCursor_;
  std::optional<platform::InputEventSource> source_;
  std::vector<Action> actions_;
  size_t index_ = 0;
  std::optional<Pending> pending_;
  bool pressed_ = false;
  bool finished_ = false;
  bool validatedComplete_ = false;
  int64_t inFlightEvents_ = 0;
  std::vector<RoutingReportRow> rows_;
  std::optional<std::string> problem_;
  bool restored_ = false;
};

}  // namespace tw
