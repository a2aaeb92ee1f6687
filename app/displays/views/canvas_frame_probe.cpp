#include "app/displays/views/canvas_frame_probe.hpp"

#include <QQuickItem>
#include <QQuickWindow>
#include <cerrno>
#include <cstring>

#include "platform/runtime/processes/local_socket.hpp"

namespace tw {

Expected<void> CanvasFrameProbe::attach(QQuickWindow& window, const std::string& path) {
  auto* tiles = window.findChild<QQuickItem*>(QStringLiteral("tileLayer"));
  if (!tiles) return Unexpected{std::string("canvas frames: the window has no canvas")};
  const auto address = platform::localSocketAddress(path);
  if (!address) return Unexpected{"canvas frames: no socket address " + path};
  platform::UniqueFd socket = platform::localStreamSocket();
  if (!socket) return Unexpected{"canvas frames: " + std::string(std::strerror(errno))};
  if (const int error = platform::connectLocal(socket.get(), *address); error != 0) {
    return Unexpected{"canvas frames: " + path + ": " + std::strerror(error)};
  }
  // A child of the window, so it ends with it.
  new CanvasFrameProbe(window, *tiles, std::move(socket));
  return {};
}

CanvasFrameProbe::CanvasFrameProbe(QQuickWindow& window, QQuickItem& tiles, platform::UniqueFd socket)
    : QObject(&window), tiles_(&tiles), socket_(std::move(socket)) {
  // Queued to this thread where the scene graph draws on a thread of its own.
  connect(&window, &QQuickWindow::frameSwapped, this, &CanvasFrameProbe::frameDrawn);
}

void CanvasFrameProbe::frameDrawn() {
  if (!tiles_ || !socket_) return;
  // A tile at no opacity yet (its fade has not begun) shows nothing.
  int shown = 0;
  for (const QQuickItem* tile : tiles_->childItems()) {
    if (tile->isVisible() && tile->opacity() > 0) ++shown;
  }
  if (reported_ == shown) return;
  reported_ = shown;
  std::string line = std::to_string(shown) + "\n";
  // One short line fits a fresh socket's buffer; a reader that went away ends the reports.
  if (platform::moveSome(socket_.get(), line.data(), line.size(), /*writing=*/true) != static_cast<ssize_t>(line.size())) {
    socket_.reset();
  }
}

}  // namespace tw
