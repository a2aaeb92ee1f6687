#include "connection_menu/display_wake_event_stream.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <thread>

#include "connection_menu/physical_display_wake_policy.hpp"

namespace tw {


std::shared_ptr<DisplayWakeEventStream> DisplayWakeEventStream::make(platform::EventTaps& taps, std::string bundleID,
                                                                     const platform::Clock& clock, double armedAfter,
                                                                     Receive receive) {
  return std::shared_ptr<DisplayWakeEventStream>(
      new DisplayWakeEventStream(taps, std::move(bundleID), clock, armedAfter, std::move(receive)));
}

DisplayWakeEventStream::DisplayWakeEventStream(platform::EventTaps& taps, std::string bundleID,
                                               const platform::Clock& clock, double armedAfter, Receive receive)
    : taps_(taps),
      bundleID_(std::move(bundleID)),
      clock_(clock),
      armedAfter_(armedAfter),
      receive_(std::move(receive)),
      wakeUp_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

DisplayWakeEventStream::~DisplayWakeEventStream() = default;

uint64_t DisplayWakeEventStream::eventMask() {
  uint64_t mask = 0;
  for (const uint32_t type : {platform::tap_event::systemDefined, platform::tap_event::keyDown, platform::tap_event::flagsChanged, platform::tap_event::leftMouseDown, platform::tap_event::rightMouseDown, platform::tap_event::otherMouseDown,
                              platform::tap_event::mouseMoved, platform::tap_event::leftMouseDragged, platform::tap_event::rightMouseDragged, platform::tap_event::otherMouseDragged, platform::tap_event::scrollWheel}) {
    mask |= uint64_t{1} << type;
  }
  return mask;
}

double DisplayWakeEventStream::uptimeSeconds() const {
  return std::chrono::duration<double>(clock_.uptime()).count();
}

bool DisplayWakeEventStream::start() {
  if (!wakeUp_) return false;
  std::shared_ptr<platform::EventTap> tap = taps_.createListenOnlySessionTap(bundleID_, eventMask());
  if (!tap) return false;
  {
    std::lock_guard guard(lock_);
    tap_ = tap;
  }
  std::thread([self = shared_from_this(), tap] { self->run(tap); }).detach();
  return true;
}

std::optional<std::string> DisplayWakeEventStream::kindOf(const platform::TapEvent& event) {
  double deltaX = event.mouseDeltaX;
  double deltaY = event.mouseDeltaY;
  if (event.type == platform::tap_event::scrollWheel) {
    deltaX = event.scrollPointDelta1 != 0 ? event.scrollPointDelta1 : event.scrollLineDelta1;
    deltaY = event.scrollPointDelta2 != 0 ? event.scrollPointDelta2 : event.scrollLineDelta2;
  }
  // A media or brightness key: subtype 8 with the key state "down" in bits 8 to 15.
  const bool auxiliaryDown =
      event.type == platform::tap_event::systemDefined && event.subtype == 8 && ((static_cast<uint64_t>(event.data1) >> 8) & 0xFF) == 0x0A;
  if (!PhysicalDisplayWakePolicy::systemActivity(event.type, event.sourcePid, event.autorepeat, deltaX, deltaY,
                                                       event.flags, auxiliaryDown)) {
    return std::nullopt;
  }
  if (event.type == platform::tap_event::keyDown || event.type == platform::tap_event::flagsChanged || event.type == platform::tap_event::systemDefined) return "keyboard";
  if (event.type == platform::tap_event::scrollWheel) return "scroll";
  return "pointer";
}

void DisplayWakeEventStream::run(std::shared_ptr<platform::EventTap> tap) {
  // Linux keeps 15 bytes of a thread's name.
  ::pthread_setname_np(::pthread_self(), std::string(threadName).substr(0, 15).c_str());
  {
    std::lock_guard guard(lock_);
    loop_ = wakeUp_.get();
    if (stopped_) return;
  }
  const auto source = tap->source();
  if (!source) {
    submit("observerUnavailable", uptimeSeconds());
    close();
    return;
  }
  for (;;) {
    pollfd fds[2] = {{*source, POLLIN, 0}, {wakeUp_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    {
      std::lock_guard guard(lock_);
      if (stopped_) return;
    }
    if (ready < 0) return;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) return;
    for (const auto& event : tap->take()) {
      if (event.type == platform::kTapDisabledByTimeout || event.type == platform::kTapDisabledByUserInput) {
        // The tap stays disabled: blanking ends rather than going on unwatched.
        submit("observerUnavailable", uptimeSeconds());
        continue;
      }
      if (const auto kind = kindOf(event)) submit(*kind, uptimeSeconds());
    }
  }
}

void DisplayWakeEventStream::submit(const std::string& kind, double time) {
  if (time < armedAfter_ && kind != "observerUnavailable") return;
  std::unique_lock guard(lock_, std::try_to_lock);
  if (!guard.owns_lock()) return;  // never wait for whoever holds it
  if (stopped_ || delivered_) return;
  delivered_ = true;
  guard.unlock();
  receive_(kind, time);
}

void DisplayWakeEventStream::close() {
  std::shared_ptr<platform::EventTap> tap;
  std::optional<int> loop;
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
    tap = std::move(tap_);
    tap_.reset();
    loop = loop_;
  }
  if (tap) tap->invalidate();
  if (loop) {
    const uint64_t one = 1;
    (void)!::write(*loop, &one, sizeof(one));
  }
}

}  // namespace tw
