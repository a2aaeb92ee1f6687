#include "app/status_menu/views/monitor_menu_windows.hpp"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QtDebug>
#include <algorithm>
#include <cmath>

#include "app/qml/hide_on_close_filter.hpp"
#include "app/status_menu/views/monitor_menu.hpp"
#include "app/qml/qml_view_loader.hpp"

namespace tw {

namespace {

QSize contentSize(const QQuickItem* content) {
  if (!content) return {};
  return {std::max(1, static_cast<int>(std::ceil(content->implicitWidth()))),
          std::max(1, static_cast<int>(std::ceil(content->implicitHeight())))};
}

void fitContent(QQuickWindow* window, QQuickItem* content) {
  if (!window || !content) return;
  const QSize size = contentSize(content);
  content->setSize(size);
  window->resize(size);
}

void call(const std::function<void()>& hook) {
  if (hook) hook();
}

}  // namespace

MonitorMenuWindows::MonitorMenuWindows(MonitorControls& controls, Delegate delegate, QmlViewLoader* views)
    : controls_(controls),
      delegate_(std::move(delegate)),
      ownLoader_(views ? nullptr : std::make_unique<QmlViewLoader>()),
      loader_(views ? views : ownLoader_.get()) {
  popover_ = std::make_unique<QQuickWindow>();
  popover_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  popover_->setColor(Qt::transparent);
}

MonitorMenuWindows::~MonitorMenuWindows() {
  // The views go before their windows and the engine that made them.
  popoverContent_.reset();
  panelContent_.reset();
  panel_.reset();
  popover_.reset();
}

bool MonitorMenuWindows::available() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

QQuickItem* MonitorMenuWindows::popoverContent() {
  if (!popoverMade_) {
    popoverMade_ = true;
    popoverContent_ = makeContent(*popover_);
    fitContent(popover_.get(), popoverContent_.get());
  }
  return popoverContent_.get();
}

std::unique_ptr<QQuickItem> MonitorMenuWindows::makeContent(QQuickWindow& window) {
  auto made = MonitorMenuContent::make(*loader_, controls_, std::nullopt, false);
  if (!made) {
    // The view is built into the program, so this is a broken build; the
    // window still shows, empty, rather than taking the application down.
    qWarning("controls view: %s", made.error().c_str());
    return nullptr;
  }
  std::unique_ptr<QQuickItem> content = std::move(*made);
  content->setParentItem(window.contentItem());
  // The window follows its content as the content lays itself out: rows,
  // captions and the footer can arrive after the window was first sized
  // (a failure shown at start-up opens it before the first read), and a
  // window left at an earlier size would cut them off.
  QQuickItem* item = content.get();
  QQuickWindow* owner = &window;
  const auto follow = [owner, item] { fitContent(owner, item); };
  QObject::connect(item, &QQuickItem::implicitWidthChanged, item, follow);
  QObject::connect(item, &QQuickItem::implicitHeightChanged, item, follow);
  return content;
}

void MonitorMenuWindows::showPopover(const platform::DisplayBounds& anchor) {
  if (popoverShown_) return;
  call(delegate_.willShow);
  fitContent(popover_.get(), popoverContent());
  const double centre = anchor.x + anchor.width / 2;
  popover_->setPosition(static_cast<int>(std::lround(centre - popover_->width() / 2.0)),
                        static_cast<int>(std::lround(anchor.y + anchor.height)));
  popoverShown_ = true;
  popover_->show();
  popover_->raise();
  popover_->requestActivate();
  call(delegate_.didShow);
}

void MonitorMenuWindows::closePopover() {
  if (!popoverShown_) return;
  call(delegate_.willClose);
  popoverShown_ = false;
  popover_->hide();
  call(delegate_.didClose);
}

void MonitorMenuWindows::resize() {
  fitContent(popover_.get(), popoverContent_.get());
  fitContent(panel_.get(), panelContent_.get());
}

bool MonitorMenuWindows::panelVisible() const { return panel_ && panel_->isVisible(); }

void MonitorMenuWindows::showPanel(const std::string& title) {
  if (!panel_) {
    panel_ = std::make_unique<QQuickWindow>();
    panel_->setFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    panel_->setTitle(QString::fromStdString(title));
    panelCloseFilter_ = std::make_unique<HideOnCloseFilter>();
    panel_->installEventFilter(panelCloseFilter_.get());
    panelContent_ = makeContent(*panel_);
    fitContent(panel_.get(), panelContent_.get());
    if (QScreen* screen = panel_->screen()) {
      const QPoint centre = screen->availableGeometry().center();
      panel_->setPosition(centre.x() - panel_->width() / 2, centre.y() - panel_->height() / 2);
    }
  }
  panel_->show();
  panel_->raise();
  panel_->requestActivate();
}

void MonitorMenuWindows::orderOutPanel() {
  if (panel_) panel_->hide();
}

void MonitorMenuWindows::closePanel() {
  if (!panel_) return;
  panel_->hide();
  panelContent_.reset();
  panel_.reset();
  panelCloseFilter_.reset();
}

}  // namespace tw
