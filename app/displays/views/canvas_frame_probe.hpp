#pragma once

#include <QObject>
#include <QPointer>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

class QQuickItem;
class QQuickWindow;

namespace tw {

// A test hook of the settings window's canvas, for benchmarks that time the
// installed settings application from another process: it connects once to
// the local socket that the variable `variable` names (the caller listens
// there) and, after every frame of the window, sends one line with the
// number of display tiles that frame showed, whenever that number differs
// from the last line sent. Only made where the variable is set; nothing else
// of the process changes.
class CanvasFrameProbe : public QObject {
 public:
  static constexpr const char* variable = "TW_TEST_CANVAS_FRAMES";

  // Follows the canvas of `window` and reports to `path`, while the window
  // lasts. Fails when the window has no canvas or nobody listens at `path`.
  static Expected<void> attach(QQuickWindow& window, const std::string& path);

 private:
  CanvasFrameProbe(QQuickWindow& window, QQuickItem& tiles, platform::UniqueFd socket);
  void frameDrawn();

  QPointer<QQuickItem> tiles_;
  platform::UniqueFd socket_;
  std::optional<int> reported_;
};

}  // namespace tw
