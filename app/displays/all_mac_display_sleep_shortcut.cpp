#include "app/displays/all_mac_display_sleep_shortcut.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "bundle/app_build_scope.hpp"
#include "bundle/app_text.hpp"
#include "platform/mac/input/event_taps.hpp"
#include "platform/mac/input/hot_keys.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/runtime/tasks/main_thread.hpp"

namespace tw {

namespace {

constexpr uint64_t kHeldModifierMask = 0x1E0000;
constexpr uint64_t kCommandOption = 0x180000;
constexpr auto kReleaseCheck = std::chrono::milliseconds(20);
constexpr int kReleaseChecks = 1500;  // 30 s
constexpr uint32_t kDisplaySleepSignature = platform::hotKeySignature("QVSL");

QuorvaneError displayOffRegistrationFailed(int32_t status) {
  return QuorvaneError(AppText::format("Couldn’t register the display-off shortcut (%d).", {int64_t{status}}));
}

// The keyboard tap that stands in for Command-Option-Escape while another
// application holds it: an active tap at the HID level, read on a thread of
// its own. `tap`, `loop` and `stopped` are shared with the main thread under
// `lock`; `press` belongs to the tap thread. Reports reach the main thread
// as queued calls, and neither side ever waits for the other.
class AllMacEscapeTap : public std::enable_shared_from_this<AllMacEscapeTap> {
 public:
  using Callback = std::function<void(bool pressed)>;

  // None when the system refuses the tap (no Accessibility access).
  static std::shared_ptr<AllMacEscapeTap> make(platform::EventTaps& taps, const std::string& bundleID,
                                               Callback callback, std::function<void()> disabled) {
    std::shared_ptr<AllMacEscapeTap> made(new AllMacEscapeTap(std::move(callback), std::move(disabled)));
    if (!made->wakeUp_) return nullptr;
    constexpr uint64_t kKeyDownAndUp = (uint64_t{1} << platform::tap_event::keyDown) |
                                       (uint64_t{1} << platform::tap_event::keyUp);  // 0xC00
    std::shared_ptr<platform::EventTap> tap = taps.createActiveHidTap(bundleID, kKeyDownAndUp);
    if (!tap) return nullptr;
    made->tap_ = tap;
    std::thread([made, tap] { made->run(tap); }).detach();
    return made;
  }

  ~AllMacEscapeTap() = default;

  void close() {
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

  static constexpr const char* threadName = "Tarnwick Escape shortcut";

 private:
  AllMacEscapeTap(Callback callback, std::function<void()> disabled)
      : callback_(std::move(callback)),
        disabled_(std::move(disabled)),
        wakeUp_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  bool stopped() {
    std::lock_guard guard(lock_);
    return stopped_;
  }

  void run(std::shared_ptr<platform::EventTap> tap) {
    // Linux keeps 15 bytes of a thread's name.
    ::pthread_setname_np(::pthread_self(), std::string(threadName).substr(0, 15).c_str());
    const auto source = tap->source();
    if (!source) {
      close();
      return;
    }
    {
      std::lock_guard guard(lock_);
      loop_ = wakeUp_.get();
      if (stopped_) {
        loop_.reset();
        return;
      }
    }
    for (;;) {
      pollfd fds[2] = {{*source, POLLIN, 0}, {wakeUp_.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || stopped()) break;
      if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) break;
      for (const auto& event : tap->take()) tap->answer(event, filter(event));
    }
    std::lock_guard guard(lock_);
    loop_.reset();
  }

  // The verdict on one event: true swallows it. Reads the key code and the
  // flags only, and never waits.
  bool filter(const platform::TapEvent& event) {
    if (event.type == platform::kTapDisabledByTimeout || event.type == platform::kTapDisabledByUserInput) {
      // Not enabled again: the owner hears that the key is gone.
      close();
      platform::postToMainThread([weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && self->disabled_) self->disabled_();
      });
      return false;
    }
    if (event.keyCode != AllMacDisplaySleepShortcut::escapeKeyCode) return false;
    const bool down = event.type == platform::tap_event::keyDown;
    if (down && press_.held) return true;  // the held key repeating
    const auto report = press_.receive(down, event.flags);
    if (!report) return false;
    platform::postToMainThread([weak = weak_from_this(), pressed = *report] {
      const auto self = weak.lock();
      if (self && !self->stopped()) self->callback_(pressed);
    });
    return true;
  }

  std::mutex lock_;
  std::shared_ptr<platform::EventTap> tap_;
  std::optional<int> loop_;  // the wake-up descriptor of the thread's loop
  bool stopped_ = false;
  AllMacEscapePress press_;
  const Callback callback_;
  const std::function<void()> disabled_;
  const platform::UniqueFd wakeUp_;
};

// One registration of a display-off hot key: its handler and hot key, or
// the keyboard tap in their place.
struct DisplaySleepHotKeyRegistration {
  platform::HotKeys& hotKeys;
  AllMacDisplaySleepShortcut::Pressed callback;
  AllMacDisplaySleepShortcut::Scope scope;
  std::shared_ptr<AllMacEscapeTap> escapeTap;
  std::optional<platform::HotKeys::Reference> hotKey;
  std::optional<platform::HotKeys::Reference> handler;

  void close() {
    if (escapeTap) escapeTap->close();
    escapeTap.reset();
    if (hotKey) hotKeys.unregisterHotKey(*hotKey);
    hotKey.reset();
    if (handler) hotKeys.removeHandler(*handler);
    handler.reset();
  }
};

}  // namespace

std::optional<bool> AllMacEscapePress::receive(bool down, uint64_t flags) {
  if (down && !held && (flags & kHeldModifierMask) == kCommandOption) {
    held = true;
    return true;
  }
  if (!down && held) {
    held = false;
    return false;
  }
  return std::nullopt;
}

AllMacDisplaySleepShortcut::AllMacDisplaySleepShortcut(Scope scope, const platform::Clock& clock,
                                                       Register registration, std::function<double()> now,
                                                       std::function<bool()> ready)
    : scope_(scope), clock_(clock), register_(std::move(registration)), now_(std::move(now)), ready_(std::move(ready)) {
  if (!register_) {
    register_ = defaultRegistration(scope, platform::HotKeys::system(), platform::EventTaps::system(),
                                    AppBundle::main().identifier().value_or(""));
  }
  if (!now_) now_ = [&clock] { return std::chrono::duration<double>(clock.uptime()).count(); };
  if (!ready_) ready_ = noModifierHeld(platform::EventTaps::system());
}

AllMacDisplaySleepShortcut::~AllMacDisplaySleepShortcut() {
  stopWaiting();
  if (unregister_) std::exchange(unregister_, nullptr)();
}

Expected<void, QuorvaneError> AllMacDisplaySleepShortcut::start(bool allowed, Action action) {
  if (!allowed || unregister_) return {};
  action_ = std::move(action);
  const std::weak_ptr<bool> alive = alive_;
  auto registered = register_(
      [alive, this](bool pressed) {
        if (alive.lock()) receive(pressed);
      },
      [alive, this] {
        if (alive.lock()) lost();
      });
  if (!registered) {
    action_ = nullptr;
    return Unexpected{registered.error()};
  }
  unregister_ = std::move(*registered);
  if (!unregister_) unregister_ = [] {};
  return {};
}

void AllMacDisplaySleepShortcut::close() {
  // The wait goes first, so that a late release of the modifiers runs nothing.
  stopWaiting();
  if (unregister_) std::exchange(unregister_, nullptr)();
  action_ = nullptr;
  held_ = false;
}

void AllMacDisplaySleepShortcut::lost() {
  // The system disabled the stand-in tap: the key no longer works, and says
  // so until the next start registers it again.
  if (unregister_) close();
}

void AllMacDisplaySleepShortcut::stopWaiting() {
  if (releaseWait_) std::exchange(releaseWait_, std::nullopt)->cancel();
}

void AllMacDisplaySleepShortcut::receive(bool pressed) {
  if (!unregister_) return;
  if (pressed) {
    stopWaiting();
    held_ = true;
    return;
  }
  if (!held_) return;
  held_ = false;
  const double now = now_();
  if (now - lastFire_ < 1.0) return;
  lastFire_ = now;
  ++eventCount_;
  if (ready_()) {
    if (action_) action_();
    return;
  }
  const TaskHandle handle;
  releaseWait_ = handle;
  waitForRelease(alive_, this, handle);
}

QCoro::Task<> AllMacDisplaySleepShortcut::waitForRelease(std::weak_ptr<bool> alive, AllMacDisplaySleepShortcut* self,
                                                         TaskHandle handle) {
  struct End {
    TaskHandle handle;
    ~End() { handle.finish(); }
  } end{handle};
  const platform::Clock& clock = self->clock_;
  for (int check = 1; check <= kReleaseChecks; ++check) {
    const bool slept = co_await platform::ClockSleep::forDuration(clock, kReleaseCheck, handle.cancellation());
    if (!slept || !alive.lock() || handle.isCancelled() || !self->unregister_) co_return;
    if (self->ready_()) {
      self->releaseWait_.reset();
      if (self->action_) {
        const Action action = self->action_;
        action();
      }
      co_return;
    }
  }
  self->releaseWait_.reset();
}

std::function<bool()> AllMacDisplaySleepShortcut::noModifierHeld(platform::EventTaps& taps) {
  return [&taps] { return (taps.modifierFlags() & kHeldModifierMask) == 0; };
}

AllMacDisplaySleepShortcut::Register AllMacDisplaySleepShortcut::defaultRegistration(Scope scope,
                                                                                     platform::HotKeys& hotKeys,
                                                                                     platform::EventTaps& taps,
                                                                                     std::string bundleID) {
  return [scope, &hotKeys, &taps, bundleID](Pressed pressed, Lost lost) -> Expected<Unregister, QuorvaneError> {
    auto registration = std::make_shared<DisplaySleepHotKeyRegistration>(
        DisplaySleepHotKeyRegistration{hotKeys, std::move(pressed), scope, nullptr, std::nullopt, std::nullopt});
    const std::weak_ptr<DisplaySleepHotKeyRegistration> weak = registration;
    const auto installed = hotKeys.installHandler([weak](const platform::HotKeyEvent& event) {
      const auto self = weak.lock();
      if (!self) return platform::hot_key::eventNotHandled;
      // The other scope's key shares the signature: its handler must see it.
      if (!event.id || event.id->signature != kDisplaySleepSignature || event.id->id != scopeID(self->scope)) {
        return platform::hot_key::eventNotHandled;
      }
      self->callback(event.kind == platform::hot_key::pressed);
      return platform::hot_key::handled;
    });
    if (installed.status != 0 || !installed.reference) {
      return Unexpected{displayOffRegistrationFailed(installed.status)};
    }
    registration->handler = installed.reference;
    const auto made = hotKeys.registerHotKey(escapeKeyCode, scopeModifiers(scope),
                                             platform::HotKeyID{kDisplaySleepSignature, scopeID(scope)}, true);
    registration->hotKey = made.reference;
    if (scope == Scope::all && made.status == platform::hot_key::exists) {
      registration->close();
      auto tap = AllMacEscapeTap::make(
          taps, bundleID,
          [weak](bool down) {
            if (const auto self = weak.lock()) self->callback(down);
          },
          [weak, lost] {
            const auto self = weak.lock();
            if (self && self->escapeTap && lost) lost();
          });
      if (!tap) return Unexpected{QuorvaneError(AppText::string("Allow Accessibility access to use ⌘⌥Esc."))};
      registration->escapeTap = std::move(tap);
    } else if (made.status != 0) {
      registration->close();
      if (made.status == platform::hot_key::exists) {
        return Unexpected{QuorvaneError(AppText::format("%@ is already in use.", {std::string(scopeLabel(scope))}))};
      }
      return Unexpected{displayOffRegistrationFailed(made.status)};
    }
    return Unregister([registration] { registration->close(); });
  };
}

bool AllMacDisplaySleepShortcut::allowed(const AppBundle& bundle, const std::vector<std::string>& arguments) {
  const auto given = [&](const char* option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
  };
  if (given("--render") || given("--inspect")) return false;
  std::error_code error;
  const bool hasHelper = std::filesystem::exists(AppBuildScope::helperURL(bundle), error);
  return AppBuildScope::isController(bundle.identifier(), bundle.text("CFBundleExecutable"),
                                     bundle.text("QuorvaneBuildConfiguration"),
                                     bundle.text("QuorvaneBuildVariant").value_or(""), hasHelper);
}

}  // namespace tw
