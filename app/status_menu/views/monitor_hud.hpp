#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "app/status_menu/views/monitor_hud_content.hpp"
#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "monitors/monitor_control_state.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

class QQuickItem;
class QQuickWindow;
class QTimer;

namespace tw {

class QmlViewLoader;
namespace platform {
class Appearance;
class Clock;
class Displays;
}  // namespace platform

// The floating HUD that shows each change of a display's brightness or
// speaker volume: a small panel at the top centre of the changed display's
// screen that comes up, stays while input goes on and fades away shortly
// after the last one. Each frame sets the drawing's scale and the panel's
// opacity from closed-form springs of the time, so nothing is animated by the
// toolkit and inputs faster than frames never pile up motion. Times are the
// clock's uptime in seconds. Main thread only; the loader, appearance, clock
// and displays must outlive the HUD.
class MonitorHUD : public QObject {
  Q_OBJECT

 public:
  using Content = MonitorHUDContent;
  // The floating window; it never takes focus and lets clicks through.
  using Panel = QQuickWindow;

  enum class Phase { hidden, appearing, visible, disappearing };
  static std::string_view phaseName(Phase phase);
  // Exactly the four names; none for any other text.
  static std::optional<Phase> phaseNamed(std::string_view name);

  struct Pose {
    double scale = 0.9;
    double opacity = 0;
    friend bool operator==(const Pose&, const Pose&) = default;
  };

  // The tile's size in points.
  static constexpr double width = 292;
  static constexpr double height = 64;
  static constexpr double cornerRadius = 24;

  // How long the HUD stays after the last input, how long its appearing
  // motion and its fade take, and when the expiry hides it without frames.
  static constexpr double hideDelay = 0.98;
  static constexpr double appearDuration = 0.65;
  static constexpr double fadeDuration = 0.55;
  static constexpr double expiryDelay = hideDelay + fadeDuration;

  MonitorHUD(QmlViewLoader& loader, platform::Appearance& appearance, const platform::Clock& clock,
             const platform::Displays& displays, QObject* parent = nullptr);
  // With this Mac's appearance, clock and displays.
  explicit MonitorHUD(QmlViewLoader& loader, QObject* parent = nullptr);
  ~MonitorHUD() override;

  // Makes the panel, its view and the frame timer when there is no panel yet.
  void prepare();
  // Shows or refreshes the HUD for the row's display: its volume when
  // `volume`, else its brightness; `baseline` is where the bar starts for a
  // relative change, which `rebase` forces it to restart from. A row whose
  // display has no screen changes nothing at all.
  void show(const MonitorControlState& row, bool volume, std::optional<double> baseline = std::nullopt,
            bool rebase = false);
  // Refreshes what a shown HUD displays, without showing, moving or
  // prolonging it.
  void update(const MonitorControlState& row, bool volume);
  // Hides at once and lets go of the panel, its view and the frame timer;
  // the next `show` builds them again for the screens as they are then.
  void close();
  // The runtime status: {"visible": false} while nothing is shown.
  json::Json diagnostics() const;

  Content& content() { return content_; }
  const Content& content() const { return content_; }

  // One frame of the motion.
  void advance();
  // The pose at `time`, with the current Reduce Motion setting.
  Pose pose(double time) const;
  // Applies `pose` to the drawing and the panel, unanimated.
  void render(const Pose& pose);
  // The end of the last phase: the panel ordered out, nothing shown.
  void finishHiding();

  Phase phase() const { return phase_; }
  double phaseStart() const { return phaseStart_; }
  double lastInput() const { return lastInput_; }
  uint64_t generation() const { return generation_; }
  Panel* panel() const { return panel_.get(); }
  QQuickItem* surface() const { return surface_.get(); }
  // Whether the frame timer runs.
  bool ticking() const;

  // The view alone, always in the dark scheme: the glass tile with the
  // content's title, icons and progress bar, redrawn by itself whenever
  // `content` changes. Reduce Motion and Reduce Transparency are taken from
  // `appearance` now; the owner may set the item's `reduceMotion` and
  // `reduceTransparency` again later. `content` must outlive the item, which
  // must not outlive `loader`. Takes no mouse input.
  static Expected<std::unique_ptr<QQuickItem>> makeView(QmlViewLoader& loader, Content& content,
                                                        platform::Appearance& appearance);
  static Expected<std::unique_ptr<QQuickItem>> makeView(QmlViewLoader& loader, Content& content);

 private:
  double now() const;
  Pose poseAt(double time, bool reduceMotion) const;
  void startExpiry();
  void cancelExpiry();

  QmlViewLoader& loader_;
  platform::Appearance& appearance_;
  const platform::Clock& clock_;
  const platform::Displays& displays_;

  Content content_;
  std::unique_ptr<Panel> panel_;
  std::unique_ptr<QQuickItem> surface_;
  // The display link: one `advance` per frame of the panel's screen.
  std::unique_ptr<QTimer> motionTick_;
  std::optional<platform::CancellationToken> expiry_;
  uint64_t generation_ = 0;
  Phase phase_ = Phase::hidden;
  double phaseStart_ = 0;
  double lastInput_ = 0;
  Pose phaseOrigin_;
};

}  // namespace tw
