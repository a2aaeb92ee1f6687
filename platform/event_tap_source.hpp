#pragma once

#include <functional>
#include <memory>

#include "platform/event_taps.hpp"

class QSocketNotifier;

namespace tw::platform {

// An event tap's run-loop source. Made and added on the thread whose event
// loop runs the tap: each event that reaches the tap is handed to the
// callback on that thread, and an active tap's event is answered with the
// callback's verdict (true swallows it).
class EventTapSource {
 public:
  using Callback = std::function<bool(const TapEvent& event)>;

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
};

}  // namespace tw::platform
