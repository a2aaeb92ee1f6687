#pragma once

#include <QPointer>
#include <QWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QPropertyAnimation;

namespace tw {

namespace platform {
class Appearance;
}

// Fades the controls popover's window out before it closes, puts it back at
// full opacity when it shows, and ignores a status-item click that carries
// the timestamp of the input that started the latest close. Main thread only.
class MonitorMenuFade {
 public:
  // Seconds of the fade-out.
  static constexpr double duration = 0.15;

  // Reduce Motion is read from `appearance` at each close; it must outlive the fade.
  explicit MonitorMenuFade(platform::Appearance& appearance);
  MonitorMenuFade();
  ~MonitorMenuFade();
  MonitorMenuFade(const MonitorMenuFade&) = delete;
  MonitorMenuFade& operator=(const MonitorMenuFade&) = delete;

  // The status item's click: `close` when shown, else `open`; nothing while
  // closing, or when `inputTimestamp` is the timestamp that started the
  // latest close.
  void toggle(bool isShown, std::optional<double> inputTimestamp, const std::function<void()>& open,
              const std::function<void()>& close);
  // The window has shown (or, with none, just the state is reset): full
  // opacity at once, and a pending completion is dropped.
  void show(QWindow* window);
  // The popover has closed: as `show`, keeping the closing timestamp.
  void closed(QWindow* window);
  // Starts closing: fades the window out over `duration` and then calls
  // `completion`, or calls it at once with no window, `immediately` or
  // Reduce Motion. While a close runs, a second one does nothing, and its
  // completion is never called.
  void close(QWindow* window, bool immediately, std::optional<double> inputTimestamp,
             std::function<void()> completion);

  int64_t generation() const { return generation_; }
  bool isClosing() const { return isClosing_; }
  std::optional<double> closingInputTimestamp() const { return closingInputTimestamp_; }

 private:
  void stopAnimation();

  platform::Appearance& appearance_;
  int64_t generation_ = 0;
  std::optional<double> closingInputTimestamp_;
  bool isClosing_ = false;
  std::unique_ptr<QPropertyAnimation> animation_;
};

}  // namespace tw
