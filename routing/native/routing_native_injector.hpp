#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/frame.hpp"
#include "platform/mac/input/event_poster.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "routing/native/routing_native_input.hpp"

namespace tw {

// What an injector posts with and reads the time from.
struct RoutingNativeInjectorFacilities {
  const platform::EventPoster& poster;
  const platform::Clock& clock;
  std::string bundleID;  // whose permission to post events is checked
};

// Injects the input of one incoming routing session on this Mac. It keeps
// the session alive only while input or heartbeats arrive, and when the
// session ends, expires or the injector is dropped, it releases every key,
// button and modifier it still holds, so nothing stays pressed here.
// Created, used and ended on the main thread.
class RoutingNativeInjector final : public QObject {
 public:
  // The mark of every event an injector posts, in the event's source user
  // data; the routing tap lets events carrying it pass. It is the same on
  // every Mac, so it is neither secret nor proof of where an event came from.
  static constexpr int64_t eventTag = 0x54574E4A45435444;
  static constexpr uint64_t allowedFlagsMask = RoutingNativeInputState::allowedFlagsMask;
  static constexpr double defaultTimeout = 1.5;

  // An injector over `frames` whose session lives `timeout` seconds
  // (0.25 to 5) without input or heartbeat.
  static Expected<std::unique_ptr<RoutingNativeInjector>, QuorvaneError> make(std::vector<Frame> frames,
                                                                              RoutingNativeInjectorFacilities facilities,
                                                                              double timeout = defaultTimeout);
  ~RoutingNativeInjector() override;

  // Validates, synthesises and posts `input`; any failure after the session
  // checks ends the injector.
  Expected<void, QuorvaneError> inject(const RoutingNativeInput& input);
  // Keeps the session alive, or ends it when its deadline has passed.
  void heartbeat();
  // Ends the session and releases what is held; a second call does nothing.
  void end();

  bool ended() const { return ended_; }
  bool expired() const { return expired_; }
  const RoutingNativeInputState& state() const { return state_; }
  const platform::InputEventSource& source() const { return source_; }
  bool timerRunning() const { return timer_ != nullptr && timer_->isActive(); }
  int timerIntervalMs() const { return timer_ ? timer_->interval() : 0; }

  // What the expiry timer runs; tests run it after moving their clock.
  void checkExpiry();

 private:
  RoutingNativeInjector(RoutingNativeInputState state, RoutingNativeInjectorFacilities facilities,
                        platform::InputEventSource source, double timeout);

  Expected<std::vector<platform::InputEvent>, QuorvaneError> makeEvents(const RoutingNativeInput& input,
                                                                        uint64_t previousFlags,
                                                                        const std::set<int64_t>& heldButtons) const;
  void post(std::vector<platform::InputEvent> events) const;
  double now() const;
  void expire();

  RoutingNativeInputState state_;
  RoutingNativeInjectorFacilities facilities_;
  platform::InputEventSource source_;
  double timeout_;
  double deadline_;
  std::unique_ptr<QTimer> timer_;
  bool ended_ = false;
  bool expired_ = false;
};

}  // namespace tw
