#include "app/qml/display_window_probe.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickWindow>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "platform/mac/displays/display_reconfiguration.hpp"
#include "platform/mac/displays/displays.hpp"

namespace tw {
namespace {

// Calls `handler` for every move and screen change of any window of the
// application, while it is installed.
class WindowEventWatch : public QObject {
 public:
  explicit WindowEventWatch(std::function<void()> handler) : handler_(std::move(handler)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if ((type == QEvent::Move || type == QEvent::ScreenChangeInternal) && watched->isWindowType()) handler_();
    return false;
  }

 private:
  std::function<void()> handler_;
};

std::shared_ptr<void> watchWindowEvents(std::function<void()> handler) {
  auto* application = QCoreApplication::instance();
  if (!application) return nullptr;
  auto* watch = new WindowEventWatch(std::move(handler));
  application->installEventFilter(watch);
  return std::shared_ptr<void>(watch, [](void* object) {
    auto* watch = static_cast<WindowEventWatch*>(object);
    if (auto* application = QCoreApplication::instance()) application->removeEventFilter(watch);
    delete watch;
  });
}

// The screen whose frame covers most of `window`, as the screen list gives
// it; none when the window lies on none.
const platform::ScreenEntry* hostingScreen(const std::vector<platform::ScreenEntry>& screens, const QRect& window) {
  if (screens.empty()) return nullptr;
  // The screen list counts y upwards from the bottom of the main screen,
  // which comes first; windows count it downwards from its top.
  const double mainHeight = screens.front().frame.height;
  const double left = window.x();
  const double bottom = mainHeight - (double(window.y()) + window.height());
  const double right = left + window.width();
  const double top = bottom + window.height();
  const platform::ScreenEntry* best = nullptr;
  double bestArea = 0;
  for (const auto& screen : screens) {
    const auto& frame = screen.frame;
    const double width = std::min(right, frame.x + frame.width) - std::max(left, frame.x);
    const double height = std::min(top, frame.y + frame.height) - std::max(bottom, frame.y);
    if (width <= 0 || height <= 0) continue;
    if (const double area = width * height; area > bestArea) {
      bestArea = area;
      best = &screen;
    }
  }
  return best;
}

// The display number under the screen's "NSScreenNumber", which must be a number.
std::optional<uint32_t> screenNumber(const platform::ScreenEntry& screen) {
  if (!screen.number || !screen.number->is_number()) return std::nullopt;
  const auto& number = *screen.number;
  if (number.is_number_float()) return static_cast<uint32_t>(static_cast<int64_t>(number.get<double>()));
  return static_cast<uint32_t>(number.get<int64_t>());
}

DisplayWindowProbe::Sources completed(DisplayWindowProbe::Sources sources) {
  if (!sources.displays) sources.displays = &platform::Displays::system();
  if (!sources.observeScreenParameters) {
    sources.observeScreenParameters = [](std::function<void()> handler) {
      return platform::DisplayReconfiguration::system().observeScreenParameters(std::move(handler));
    };
  }
  return sources;
}

}  // namespace

// ---- ProbeView ----

DisplayWindowProbe::ProbeView::ProbeView(QQuickItem& view, Sources sources)
    : view_(view), sources_(completed(std::move(sources))) {}

DisplayWindowProbe::ProbeView::~ProbeView() { removeObservers(); }

void DisplayWindowProbe::ProbeView::startObserving() {
  if (observing_) return;
  observing_ = true;
  const QPointer<ProbeView> weak(this);
  const auto schedule = [weak] {
    if (weak) weak->scheduleSample();
  };
  if (auto watch = watchWindowEvents(schedule)) observers_.push_back(std::move(watch));
  if (auto token = sources_.observeScreenParameters(schedule)) observers_.push_back(std::move(token));
  windowChanged(view_.window());
}

void DisplayWindowProbe::ProbeView::stopObserving() {
  observing_ = false;
  ++generation_;
  pending_ = false;
  removeObservers();
  previous_.reset();
  sampled_ = false;
}

void DisplayWindowProbe::ProbeView::removeObservers() {
  observers_.clear();
  for (const auto& connection : windowConnections_) QObject::disconnect(connection);
  windowConnections_.clear();
}

void DisplayWindowProbe::ProbeView::windowChanged(QQuickWindow* window) {
  for (const auto& connection : windowConnections_) QObject::disconnect(connection);
  windowConnections_.clear();
  // The window's own moves and screen changes also reach us when the
  // platform sends it no move event (a window not yet shown).
  if (window && observing_) {
    const auto schedule = [this] { scheduleSample(); };
    windowConnections_ = {QObject::connect(window, &QWindow::xChanged, this, schedule),
                          QObject::connect(window, &QWindow::yChanged, this, schedule),
                          QObject::connect(window, &QWindow::screenChanged, this, schedule)};
  }
  scheduleSample();
}

void DisplayWindowProbe::ProbeView::scheduleSample() {
  if (!observing_ || pending_) return;
  pending_ = true;
  const uint64_t generation = generation_;
  const QPointer<ProbeView> weak(this);
  QMetaObject::invokeMethod(
      this,
      [weak, generation] {
        if (weak) weak->runSample(generation);
      },
      Qt::QueuedConnection);
}

void DisplayWindowProbe::ProbeView::runSample(uint64_t generation) {
  if (!observing_ || generation != generation_) return;
  pending_ = false;
  auto host = sample();
  if (sampled_ && host == previous_) return;
  sampled_ = true;
  previous_ = host;
  if (onChange) onChange(host);
}

std::optional<DisplayPreviewHost> DisplayWindowProbe::ProbeView::sample() const {
  const QQuickWindow* window = view_.window();
  if (!window) return std::nullopt;
  const auto screens = sources_.displays->screens();
  const platform::ScreenEntry* screen = hostingScreen(screens, window->frameGeometry());
  if (!screen) return std::nullopt;
  const auto number = screenNumber(*screen);
  if (!number) return std::nullopt;
  const auto facts = sources_.displays->facts(*number);
  if (!facts || !facts->active || !facts->uuid) return std::nullopt;
  const auto current = sources_.displays->currentMode(*number);
  if (!current) return std::nullopt;

  DisplayModeOption mode;
  mode.id = current->id;
  mode.width = current->width;
  mode.height = current->height;
  mode.pixelWidth = current->pixelWidth;
  mode.pixelHeight = current->pixelHeight;
  mode.refreshRate = current->hz;
  mode.isCurrent = true;
  mode.isDefault = false;
  mode.isUsableForDesktopGUI = current->usable;
  return DisplayPreviewHost{*facts->uuid, mode, facts->widthMM, facts->heightMM};
}

// ---- DisplayWindowProbe ----

DisplayWindowProbe::DisplayWindowProbe(QQuickItem* parent)
    : QQuickItem(parent), probe_(std::make_unique<ProbeView>(*this, Sources{})) {}

DisplayWindowProbe::DisplayWindowProbe(OnChange onChange, Sources sources, QQuickItem* parent)
    : QQuickItem(parent), probe_(std::make_unique<ProbeView>(*this, std::move(sources))) {
  probe_->onChange = std::move(onChange);
  probe_->startObserving();
}

DisplayWindowProbe::~DisplayWindowProbe() { dismantle(); }

void DisplayWindowProbe::update(OnChange onChange) {
  probe_->onChange = std::move(onChange);
  probe_->scheduleSample();
}

void DisplayWindowProbe::dismantle() {
  probe_->onChange = nullptr;
  probe_->stopObserving();
}

void DisplayWindowProbe::componentComplete() {
  QQuickItem::componentComplete();
  probe_->startObserving();
}

void DisplayWindowProbe::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  if (change == ItemSceneChange) probe_->windowChanged(data.window);
}

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_display_window_probe.cpp"
