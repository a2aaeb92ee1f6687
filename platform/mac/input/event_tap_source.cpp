#include "platform/mac/input/event_tap_source.hpp"

#include <QSocketNotifier>

namespace tw::platform {

namespace {

// What the system takes from a changed event: its type and location.
bool changesWhatPasses(const TapEvent& came, const TapEvent& passed) {
  return passed.type != came.type || passed.locationX != came.locationX || passed.locationY != came.locationY;
}

}  // namespace

std::unique_ptr<EventTapSource> EventTapSource::make(std::shared_ptr<EventTap> tap, Callback callback) {
  if (!tap) return nullptr;
  const auto descriptor = tap->source();
  if (!descriptor) return nullptr;
  return std::unique_ptr<EventTapSource>(new EventTapSource(std::move(tap), std::move(callback), *descriptor));
}

EventTapSource::EventTapSource(std::shared_ptr<EventTap> tap, Callback callback, int descriptor)
    : tap_(std::move(tap)),
      callback_(std::move(callback)),
      notifier_(std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read)) {
  notifier_->setEnabled(false);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { receive(); });
}

EventTapSource::~EventTapSource() {
  remove();
  // Ended by its own callback: the notifier is still delivering, and goes
  // once it has returned.
  if (receiving_) notifier_.release()->deleteLater();
}

void EventTapSource::add() {
  added_ = true;
  notifier_->setEnabled(true);
}

void EventTapSource::remove() {
  added_ = false;
  notifier_->setEnabled(false);
}

void EventTapSource::receive() {
  // A callback may end this source: the tap and the callback are kept here
  // until every event taken is answered.
  const std::shared_ptr<EventTap> tap = tap_;
  const Callback callback = callback_;
  const std::weak_ptr<const bool> alive = alive_;
  receiving_ = true;
  for (const auto& event : tap->take()) {
    // Once the source is taken away or ended, the events after it pass on
    // unfiltered.
    if (alive.expired() || !added_) {
      tap->answer(event, false);
      continue;
    }
    const TapAnswer answer = callback(event);
    if (answer.passOn && changesWhatPasses(event, *answer.passOn)) {
      tap->answerChanged(event, *answer.passOn);
    } else {
      tap->answer(event, answer.swallow);
    }
  }
  if (!alive.expired()) receiving_ = false;
}

}  // namespace tw::platform
