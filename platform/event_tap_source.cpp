#include "platform/event_tap_source.hpp"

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

EventTapSource::~EventTapSource() { remove(); }

void EventTapSource::add() {
  added_ = true;
  notifier_->setEnabled(true);
}

void EventTapSource::remove() {
  added_ = false;
  notifier_->setEnabled(false);
}

void EventTapSource::receive() {
  for (const auto& event : tap_->take()) {
    // A callback may take the source away: the events after it pass on
    // unfiltered.
    if (!added_) {
      tap_->answer(event, false);
      continue;
    }
    const TapAnswer answer = callback_(event);
    if (answer.passOn && changesWhatPasses(event, *answer.passOn)) {
      tap_->answerChanged(event, *answer.passOn);
    } else {
      tap_->answer(event, answer.swallow);
    }
  }
}

}  // namespace tw::platform
