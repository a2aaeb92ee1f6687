#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/mac/input/event_taps.hpp"

class QSocketNotifier;

namespace tw::platform {

// A callback's answer to one event of an active tap: swallowed (true) or
// passed on as it came (false); or the event to pass on, none swallowing it,
// whose type and location may differ from those of the event that came.
struct TapAnswer {
  // Implicit, so that a callback may answer with a verdict or with an event.
  TapAnswer(bool swallowed) : swallow(swallowed) {}
  TapAnswer(std::optional<TapEvent> passed) : swallow(!passed), passOn(std::move(passed)) {}

  bool swallow = false;
  std::optional<TapEvent> passOn;
};

// An event tap's run-loop source. Made and added on the thread whose event
// loop runs the tap: each event that reaches the tap is handed to the
// callback on that thread, and an active tap's event is answered with the
// callback's answer: an event passed on with another type or location is
// passed changed. The callback may remove or even end the source.
class EventTapSource {
 public:
  using Callback = std::function<TapAnswer(const TapEvent& event)>;

  // None when the tap cannot give a source.
  static std::unique_ptr<EventTapSource> make(std::shared_ptr<EventTap> tap, Callback callback);
  ~EventTapSource();
  EventTapSource(const EventTapSource&) = delete;
  EventTapSource& operator=(const EventTapSource&) = delete;

  // Adds the source to the current thread's loop, or takes it away; the
  // callback runs only in between.
  void add();
  void remove();

 private:
  EventTapSource(std::shared_ptr<EventTap> tap, Callback callback, int descriptor);
  void receive();

  std::shared_ptr<EventTap> tap_;
  Callback callback_;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool added_ = false;
  bool receiving_ = false;
  // Expires with the source, which its own callback may end.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace tw::platform
