#include "app/qml/window_chrome.hpp"

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <utility>

#include <QEvent>
#include <QQuickWindow>

#include "app/qml/offscreen_rendering.hpp"
#include "bundle/app_build_scope.hpp"
#include "controller/editor/editor_window_layout.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace {

constexpr const char* kLayoutVersionKey = "compactWindowLayoutVersion";
constexpr int kCombinedHeight = 700;
// The greatest window size Qt takes (kLargest, which only its widgets declare).
constexpr int kLargest = (1 << 24) - 1;

// Sets the content size and puts the frame back where its top edge was.
void resizeKeepingTop(QWindow& window, QSize content) {
  const QRect frame = window.frameGeometry();
  window.resize(content);
  window.setFramePosition(QPoint(frame.x(), frame.top()));
}

int storedLayoutVersion(const platform::UserDefaults& defaults) {
  const auto value = defaults.object(kLayoutVersionKey);
  if (!value || !value->is_object() || !value->contains("int") || !(*value)["int"].is_number_integer()) return 0;
  return (*value)["int"].get<int>();
}

}  // namespace

void EditorWindowLayout::configure(QWindow& window, bool allowsWidthResizing) {
  const int width = static_cast<int>(EditorWindowLayout::width);
  const int height = static_cast<int>(EditorWindowLayout::size.height);
  window.setMaximumSize(QSize(kLargest, kLargest));
  window.setMinimumSize(QSize(width, height));
  // Full screen is the platform's choice on Linux; the choice is recorded.
  window.setProperty("fullScreenAllowed", allowsWidthResizing);
  if (!allowsWidthResizing) {
    resizeKeepingTop(window, QSize(width, std::max(window.height(), height)));
    window.setMaximumSize(QSize(width, kLargest));
  }
}

bool CloseDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Close) return false;
  if (approved_) return false;
  if (closing) {
    event->ignore();
    return true;
  }
  // Without the model the close goes on as it would have.
  if (!model) return false;
  closing = true;
  delivering_ = true;
  agreedWhileDelivering_ = false;
  const QPointer<CloseDelegate> self(this);
  prepareAndClose(model, qobject_cast<QWindow*>(watched), self);
  if (!self) return false;
  delivering_ = false;
  // A preparation that agreed at once: this very request closes the window.
  if (std::exchange(agreedWhileDelivering_, false)) return false;
  event->ignore();
  return true;
}

QCoro::Task<> CloseDelegate::prepareAndClose(QPointer<QuorvaneModel> model, QPointer<QWindow> window,
                                             QPointer<CloseDelegate> delegate) {
  bool agreed = false;
  if (model) {
    auto preparing = model->prepareForClose(ControlContext{});
    agreed = co_await preparing;
  }
  if (agreed && window) {
    if (delegate && delegate->delivering_) {
      delegate->agreedWhileDelivering_ = true;
    } else {
      // The close goes past the guard, which it may reach more than once
      // on its way.
      if (delegate) delegate->approved_ = true;
      window->close();
      if (delegate) delegate->approved_ = false;
    }
  }
  if (delegate) delegate->closing = false;
}

ChromeView::ChromeView(QQuickItem* parent) : QQuickItem(parent) { setObjectName("windowChrome"); }

void ChromeView::setAllowsWidthResizing(bool allowed) {
  if (allowed == allowsWidthResizing_) return;
  allowsWidthResizing_ = allowed;
  if (window_) configure(*window_);
}

void ChromeView::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change != ItemSceneChange) return;
  if (window_) window_->removeEventFilter(&closeDelegate_);
  window_ = value.window;
  // A picture drawn offscreen is not a window to set up.
  if (window_ && window_->property(OffscreenRendering::kOffscreenWindowProperty).toBool()) window_ = nullptr;
  if (window_) setUp(*window_);
}

void ChromeView::setUp(QQuickWindow& window) {
  closeDelegate_.model = model;
  // Installing again moves the filter to the front; it is never installed twice.
  window.removeEventFilter(&closeDelegate_);
  window.installEventFilter(&closeDelegate_);
  // Title-bar settings Qt has no counterpart for, recorded on the window.
  window.setProperty("titleVisible", combined);
  window.setProperty("titlebarTransparent", !combined);
  window.setProperty("titlebarSeparatorStyle", combined ? "automatic" : "none");
  window.setProperty("movableByWindowBackground", false);
  resetSizeOnce(window);
  configure(window);
}

void ChromeView::resetSizeOnce(QWindow& window) {
  if (!defaults_) defaults_ = AppBuildScope::standardDefaults();
  const int target = combined ? combinedLayoutVersion : editorLayoutVersion;
  if (storedLayoutVersion(*defaults_) >= target) return;
  const int height = combined ? kCombinedHeight : static_cast<int>(EditorWindowLayout::size.height);
  resizeKeepingTop(window, QSize(static_cast<int>(EditorWindowLayout::width), height));
  defaults_->set(kLayoutVersionKey, platform::UserDefaults::Value{{"int", target}});
}

void ChromeView::configure(QWindow& window) {
  EditorWindowLayout::configure(window, allowsWidthResizing_);
  if (combined) {
    window.setMinimumSize(QSize(static_cast<int>(EditorWindowLayout::width), kCombinedHeight));
  }
}

Expected<std::unique_ptr<QQuickItem>> WindowChrome::make(QmlViewLoader&) const {
  auto view = std::make_unique<ChromeView>();
  view->model = &model;
  view->combined = combined;
  view->setAllowsWidthResizing(allowsWidthResizing);
  return std::unique_ptr<QQuickItem>(std::move(view));
}

void WindowChrome::update(QQuickItem& item) const {
  auto* view = qobject_cast<ChromeView*>(&item);
  if (!view) return;
  view->model = &model;
  view->setAllowsWidthResizing(allowsWidthResizing);
}

}  // namespace tw

#include "moc_window_chrome.cpp"
