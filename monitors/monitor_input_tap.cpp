#include "monitors/monitor_input_tap.hpp"

#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <mutex>

#include "monitors/monitor_input_tap_lifetime.hpp"
#include "platform/mac/input/event_tap_source.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/main_thread.hpp"

namespace tw {

namespace {

constexpr uint64_t kShift = 0x20000;
constexpr uint64_t kControl = 0x40000;
constexpr uint64_t kOption = 0x80000;
constexpr uint64_t kCommand = 0x100000;
constexpr int64_t kMediaKeySubtype = 8;

// Fine steps with exactly Shift and Option, coarse ones without a modifier;
// none for any other combination, which the system keeps.
std::optional<bool> fineFromFlags(uint64_t flags) {
  const uint64_t modifiers = flags & (kShift | kControl | kOption | kCommand);
  if (modifiers == 0) return false;
  if (modifiers == (kShift | kOption)) return true;
  return std::nullopt;
}

bool boundsContain(const platform::DisplayBounds& bounds, double x, double y) {
  return x >= bounds.x && x < bounds.x + bounds.width && y >= bounds.y && y < bounds.y + bounds.height;
}

std::optional<uint32_t> displayAt(const std::vector<MonitorInputTap::Display>& displays, double x, double y) {
  const auto display = std::ranges::find_if(displays, [&](const auto& each) { return boundsContain(each.bounds, x, y); });
  if (display == displays.end()) return std::nullopt;
  return display->monitor.displayID;
}

std::vector<MonitorControlState> rowsOf(const std::vector<MonitorInputTap::Display>& displays) {
  std::vector<MonitorControlState> rows;
  rows.reserve(displays.size());
  for (const auto& display : displays) rows.push_back(display.monitor);
  return rows;
}

}  // namespace

// What the tap's thread, the main thread and closers share. `lock` guards
// `snapshot`, `stopping`, `runLoop` and `pendingCommands`; `presses`,
// `brightnessTarget` and `loop` belong to the tap's thread.
struct MonitorInputTap::Core : std::enable_shared_from_this<Core> {
  Core(platform::EventTaps& taps, std::string bundleID, const platform::Clock& clock, MonitorInputPolicy policy,
       Deliver deliver, Status status)
      : taps(taps),
        bundleID(std::move(bundleID)),
        clock(clock),
        policy(policy),
        deliver(std::move(deliver)),
        status(std::move(status)) {}

  platform::EventTaps& taps;
  const std::string bundleID;
  const platform::Clock& clock;
  const MonitorInputPolicy policy;
  const Deliver deliver;
  const Status status;

  std::mutex lock;
  Snapshot snapshot;
  bool stopping = false;
  QThread* runLoop = nullptr;  // the tap's thread while it runs, whose loop `exit` stops from any thread
  size_t pendingCommands = 0;
  MonitorInputTapLifetime<std::shared_ptr<platform::EventTap>> eventTaps{
      [](std::shared_ptr<platform::EventTap>& tap) { tap->invalidate(); }};

  MonitorKeyPresses presses;
  MonitorBrightnessTarget brightnessTarget;
  QEventLoop* loop = nullptr;

  double now() const { return std::chrono::duration<double>(clock.uptime()).count(); }

  void run();
  bool activeEvent(const platform::TapEvent& event);
  bool route(uint32_t type, const platform::TapEvent& event, double now);
  void observeClick(double x, double y);
  bool submit(const Command& command);
  void receive(const Command& command);
  void close();
  void endThread();
};

void MonitorInputTap::Core::run() {
  QEventLoop runLoopOfThread;
  {
    std::lock_guard guard(lock);
    if (stopping) return;
    runLoop = QThread::currentThread();
  }
  loop = &runLoopOfThread;

  std::shared_ptr<platform::EventTap> active = taps.create(
      bundleID, platform::TapLocation::session, platform::TapPlacement::tailAppend, false, filteringMask(policy));
  if (!active) {
    status(false, "unavailable");
    return endThread();
  }
  if (!eventTaps.retain(active)) return endThread();
  auto activeSource = platform::EventTapSource::make(active, [this](const platform::TapEvent& event) {
    return activeEvent(event);
  });
  if (!activeSource) {
    status(false, "unavailable");
    eventTaps.close();
    presses.reset();
    return endThread();
  }
  activeSource->add();

  // Without the listen-only tap the keys still work; only clicks go unseen.
  std::unique_ptr<platform::EventTapSource> listenSource;
  if (std::shared_ptr<platform::EventTap> listen = taps.create(
          bundleID, platform::TapLocation::session, platform::TapPlacement::tailAppend, true, listenMask)) {
    listenSource = platform::EventTapSource::make(listen, [this](const platform::TapEvent& event) {
      const bool mouseDown = event.type == platform::tap_event::leftMouseDown ||
                             event.type == platform::tap_event::rightMouseDown ||
                             event.type == platform::tap_event::otherMouseDown;
      if (mouseDown) observeClick(event.locationX, event.locationY);
      return false;
    });
    if (!listenSource) {
      listen->invalidate();
    } else if (eventTaps.retain(listen)) {
      listenSource->add();
    } else {
      listenSource.reset();
    }
  }

  bool closedMeanwhile = false;
  {
    std::lock_guard guard(lock);
    closedMeanwhile = stopping;
  }
  if (!closedMeanwhile) {
    status(true, std::nullopt);
    // A close that came before the loop began finds it stopping here.
    QMetaObject::invokeMethod(
        &runLoopOfThread,
        [this] {
          std::lock_guard guard(lock);
          if (stopping) loop->quit();
        },
        Qt::QueuedConnection);
    runLoopOfThread.exec();
  }
  activeSource->remove();
  if (listenSource) listenSource->remove();
  eventTaps.close();
  presses.reset();
  endThread();
}

void MonitorInputTap::Core::endThread() {
  loop = nullptr;
  std::lock_guard guard(lock);
  runLoop = nullptr;
}

bool MonitorInputTap::Core::activeEvent(const platform::TapEvent& event) {
  if (event.type == platform::kTapDisabledByTimeout || event.type == platform::kTapDisabledByUserInput) {
    // Not enabled again: the tap stops for good, and the key-ups of held
    // presses pass on.
    presses.reset();
    status(false, event.type == platform::kTapDisabledByTimeout ? "timeout" : "disabled");
    {
      std::lock_guard guard(lock);
      stopping = true;
    }
    eventTaps.close();
    if (loop) loop->quit();
    return false;
  }
  return route(event.type, event, now());
}

bool MonitorInputTap::Core::route(uint32_t type, const platform::TapEvent& event, double now) {
  std::optional<MonitorMediaKey> key;
  std::string keyText;
  bool keyDown = false;
  if (type == platform::tap_event::keyDown || type == platform::tap_event::keyUp) {
    if (!policy.capturesForwardedBrightness()) return false;
    key = MonitorMediaKey::fromVirtualKeyCode(event.keyCode);
    if (!key) return false;
    keyText = "keyDown:" + std::to_string(event.keyCode);  // the down and the up event alike
    keyDown = type == platform::tap_event::keyDown;
  } else if (type == platform::tap_event::systemDefined) {
    const auto data1 = static_cast<uint64_t>(event.data1);
    if (event.subtype != kMediaKeySubtype) return false;
    key = MonitorMediaKey::fromData1(event.data1);
    // Bits 9 to 15 hold 5: key state 0x0A (pressed) or 0x0B (released).
    if (!key || ((data1 >> 9) & 0x7F) != 5) return false;
    keyText = std::to_string((data1 >> 16) & 0xFFFF);
    keyDown = ((data1 >> 8) & 0xFF) == 0x0A;
  } else {
    return false;
  }
  const std::optional<bool> fine = fineFromFlags(event.flags);
  if (!keyDown) return presses.up(keyText);

  // Without the lock at once (the main thread publishing), the key works
  // with no displays: it passes on, and the clicked display is forgotten.
  std::vector<Display> displays;
  std::optional<std::string> audioTarget;
  {
    std::unique_lock guard(lock, std::try_to_lock);
    if (guard.owns_lock() && !stopping) {
      displays = snapshot.displays;
      audioTarget = snapshot.audioTarget;
    }
  }
  const std::vector<MonitorControlState> rows = rowsOf(displays);
  const auto brightnessDisplay =
      brightnessTarget.resolve(displayAt(displays, event.locationX, event.locationY), rows);
  std::optional<std::string> targetID;
  if (key->isBrightness()) {
    const auto row = std::ranges::find_if(rows, [&](const auto& each) {
      return brightnessDisplay && each.displayID == *brightnessDisplay;
    });
    if (row != rows.end()) targetID = row->id;
  } else {
    targetID = audioTarget;
  }
  const MonitorMediaKey pressed = *key;
  return presses.down(keyText, targetID, fine, pressed != MonitorMediaKey::mute,
                      [&](const std::optional<std::string>& target, bool stepFine) {
                        if (!target) return false;
                        const auto row = std::ranges::find_if(rows, [&](const auto& each) { return each.id == *target; });
                        if (row == rows.end()) return false;
                        if (pressed.isBrightness()) {
                          // The Mac's own panel is left to macOS.
                          if (row->builtIn || row->method == MonitorBrightnessMethod::unavailable) return false;
                        } else if (!row->volume) {
                          return false;
                        }
                        return submit(Command{.key = pressed, .targetID = *target, .fine = stepFine, .time = now});
                      });
}

void MonitorInputTap::Core::observeClick(double x, double y) {
  std::optional<uint32_t> clicked;
  std::vector<MonitorControlState> rows;
  {
    std::unique_lock guard(lock, std::try_to_lock);
    if (!guard.owns_lock() || stopping) return;
    clicked = displayAt(snapshot.displays, x, y);
    rows = rowsOf(snapshot.displays);
  }
  brightnessTarget.click(clicked, rows);
}

bool MonitorInputTap::Core::submit(const Command& command) {
  {
    std::unique_lock guard(lock, std::try_to_lock);
    if (!guard.owns_lock() || stopping || pendingCommands >= commandLimit) return false;
    ++pendingCommands;
  }
  platform::postToMainThread([weak = weak_from_this(), command] {
    if (const auto core = weak.lock()) core->receive(command);
  });
  return true;
}

void MonitorInputTap::Core::receive(const Command& command) {
  {
    std::lock_guard guard(lock);
    --pendingCommands;
    if (stopping) return;
  }
  if (now() - command.time > commandLifetime) return;
  deliver(command);
}

void MonitorInputTap::Core::close() {
  QThread* running = nullptr;
  {
    std::lock_guard guard(lock);
    stopping = true;
    running = runLoop;
  }
  eventTaps.close();
  // Safe from any thread, and harmless once the loop has ended: the thread
  // object lives as long as the tap.
  if (running) running->exit();
}

MonitorInputTap::MonitorInputTap(platform::EventTaps& taps, std::string bundleID, const platform::Clock& clock,
                                 MonitorInputPolicy policy, Deliver deliver, Status status)
    : core_(std::make_shared<Core>(taps, std::move(bundleID), clock, policy, std::move(deliver), std::move(status))) {}

MonitorInputTap::~MonitorInputTap() {
  close();
  if (thread_) thread_->wait();
}

void MonitorInputTap::start() {
  if (thread_) return;
  // The platform's user-interactive quality of service has no counterpart here.
  thread_.reset(QThread::create([core = core_] { core->run(); }));
  thread_->setObjectName(threadName);
  thread_->start();
}

void MonitorInputTap::update(Snapshot snapshot) {
  std::lock_guard guard(core_->lock);
  core_->snapshot = std::move(snapshot);
}

void MonitorInputTap::close() { core_->close(); }

uint64_t MonitorInputTap::filteringMask() const { return filteringMask(core_->policy); }

MonitorInputPolicy MonitorInputTap::policy() const { return core_->policy; }

bool MonitorInputTap::route(uint32_t type, const platform::TapEvent& event, double now) {
  return core_->route(type, event, now);
}

void MonitorInputTap::observeClick(double x, double y) { core_->observeClick(x, y); }

}  // namespace tw
