#include "app/status_menu/views/monitor_menu_dismissal.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <utility>

#include "platform/mac/input/event_taps.hpp"

namespace tw {

namespace {

constexpr uint64_t kMouseDownMask = (uint64_t{1} << platform::tap_event::leftMouseDown) |
                                    (uint64_t{1} << platform::tap_event::rightMouseDown) |
                                    (uint64_t{1} << platform::tap_event::otherMouseDown);

// Qt's event timestamps are milliseconds of the system's uptime.
double uptimeSeconds(const QInputEvent& event) { return static_cast<double>(event.timestamp()) / 1000; }

}  // namespace

// The application-wide filter of the events bound for this application's
// windows. Events that reach items inside a window pass it too; only those
// sent to the window itself count, so each input is seen once.
class MonitorMenuDismissal::LocalMonitor final : public QObject {
 public:
  using Handler = std::function<bool(const Event& event)>;

  explicit LocalMonitor(Handler handler) : handler_(std::move(handler)) { qApp->installEventFilter(this); }
  ~LocalMonitor() override {
    if (qApp) qApp->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWindowType()) return false;
    auto* window = static_cast<QWindow*>(watched);
    if (event->type() == QEvent::MouseButtonPress) {
      const auto& mouse = static_cast<const QMouseEvent&>(*event);
      return handler_({Event::Kind::mouseDown, window, mouse.position(), 0, uptimeSeconds(mouse)});
    }
    if (event->type() == QEvent::KeyPress) {
      const auto& key = static_cast<const QKeyEvent&>(*event);
      return handler_({Event::Kind::keyDown, window, {}, key.key(), uptimeSeconds(key)});
    }
    return false;
  }

 private:
  Handler handler_;
};

MonitorMenuDismissal::RegisterGlobal MonitorMenuDismissal::systemGlobalMonitor() {
  return [](uint64_t mask, platform::GlobalEventMonitors::Handler handler) {
    return platform::GlobalEventMonitors::system().add(mask, std::move(handler));
  };
}

MonitorMenuDismissal::MonitorMenuDismissal(RegisterGlobal registerGlobal)
    : registerGlobal_(std::move(registerGlobal)), self_(std::make_shared<MonitorMenuDismissal*>(this)) {}

MonitorMenuDismissal::~MonitorMenuDismissal() {
  *self_ = nullptr;
  stop();
}

void MonitorMenuDismissal::start(Contains contains, Dismiss dismiss) {
  stop();
  contains_ = std::move(contains);
  dismiss_ = std::move(dismiss);
  const int64_t started = generation_;
  // Each handler acts only while the object lives and no `stop` came since.
  auto current = [weak = std::weak_ptr(self_), started]() -> MonitorMenuDismissal* {
    const auto self = weak.lock();
    if (!self || !*self || (*self)->generation_ != started) return nullptr;
    return *self;
  };

  localMonitor_ = std::make_unique<LocalMonitor>([current](const Event& event) {
    MonitorMenuDismissal* self = current();
    if (!self) return false;
    if (event.kind == Event::Kind::keyDown) {
      if (event.key != Qt::Key_Escape) return false;
      self->fire(event);
      return true;  // Escape goes no further
    }
    if (!self->contains_ || !self->contains_(event)) self->fire(event);
    return false;
  });

  globalMonitor_ = registerGlobal_ ? registerGlobal_(kMouseDownMask, [current](const platform::GlobalMouseEvent& global) {
    MonitorMenuDismissal* self = current();
    if (!self) return;
    self->fire(Event{Event::Kind::mouseDown, nullptr, {}, 0, global.timestamp});
  })
                                   : nullptr;

  // Queued, so that the notice runs as main-loop work of its own; the
  // monitor's end drops one still queued.
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, localMonitor_.get(),
                   [current, previous = QGuiApplication::applicationState()](Qt::ApplicationState state) mutable {
                     const bool resigned = previous == Qt::ApplicationActive && state != Qt::ApplicationActive;
                     previous = state;
                     if (!resigned) return;
                     if (MonitorMenuDismissal* self = current()) self->fire(std::nullopt);
                   },
                   Qt::QueuedConnection);
}

void MonitorMenuDismissal::stop() {
  // First, so that a handler already under way stays inert.
  ++generation_;
  localMonitor_.reset();
  globalMonitor_.reset();
  contains_ = nullptr;
  dismiss_ = nullptr;
}

void MonitorMenuDismissal::fire(std::optional<Event> event) {
  auto dismiss = std::move(dismiss_);
  stop();
  if (dismiss) dismiss(std::move(event));
}

bool MonitorMenuDismissal::contains(const Event& event, const QWindow* contentWindow, const QQuickItem* anchor) {
  const QWindow* window = event.window.data();
  if (!window) return false;
  if (anchor && anchor->window() && anchor->window() == window) {
    if (anchor->contains(anchor->mapFromScene(event.position))) return true;
  }
  if (!contentWindow) return false;
  for (const QWindow* step = window; step; step = step->transientParent()) {
    if (step == contentWindow) return true;
  }
  return false;
}

}  // namespace tw
