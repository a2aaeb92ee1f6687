#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/qml/alignment_guide_stroke.hpp"
#include "app/displays/views/canvas_connection_feedback.hpp"
#include "app/qml/canvas_display.hpp"
#include "base/expected.hpp"
#include "controller/canvas/canvas_viewport.hpp"

class QQuickItem;
class QPropertyAnimation;

namespace tw {

class AnimatedCanvasGeometry;
class ConnectionTileFade;
class DisplayConnectionActivity;
class PlacementGlowLayer;
class QmlViewLoader;
class QuorvaneModel;

namespace platform {
class Clock;
}

// The arrangement canvas: every display the central model puts on it, as a
// tile at its arranged position, scaled so the whole arrangement fits, over
// the empty-canvas click catcher and under the alignment guides, with a
// placeholder while no display is known yet.
struct QuorvaneCanvas {
  QuorvaneModel& model;

  // The viewport of a canvas of `size` over the model's presented bounds and
  // zoom; none when the bounds have no area, which would give no finite scale.
  static std::optional<CanvasViewport> viewport(Size size, const Frame& bounds, double zoom);
  // The accessibility value of a tile with the connection effect of its Mac.
  static std::string tileValue(const Screen& screen, const std::optional<CanvasConnectionFeedback::Effect>& effect);

  // Makes the canvas's item in the dark or light appearance. It follows the
  // model and the shared connection activity while they live; `clock` times
  // the connection effects and must outlive the item.
  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, bool dark) const;
  Expected<std::unique_ptr<QQuickItem>> make(QmlViewLoader& loader, bool dark, DisplayConnectionActivity& activity,
                                             const platform::Clock& clock) const;
};

// The canvas item's view object: lays the tiles and guides out on every
// change of the model, the connection activity or the canvas's size, and
// keeps the canvas's one piece of view state, the connection feedback. It
// lives as a child of the canvas item. Main thread only.
class QuorvaneCanvasView : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* model READ modelObject CONSTANT)
  Q_PROPERTY(bool empty READ empty NOTIFY changed)
  Q_PROPERTY(QString placeholder READ placeholder CONSTANT)

 public:
  QuorvaneCanvasView(QuorvaneModel& model, QmlViewLoader& loader, bool dark, DisplayConnectionActivity& activity,
                     const platform::Clock& clock, QQuickItem& item);
  ~QuorvaneCanvasView() override;

  // Connects to the model, the activity and the item.
  void start();

  QObject* modelObject() const;
  // No screen in the model's edited arrangement: the placeholder shows.
  bool empty() const;
  QString placeholder() const;

  const std::optional<CanvasViewport>& currentViewport() const { return viewport_; }
  const CanvasConnectionFeedback& feedback() const { return feedback_; }
  const std::vector<GuideStrokeLine>& guides() const { return guides_; }
  // The tile item of a canvas display, or null.
  QQuickItem* tileItem(const std::string& displayID) const;
  QQuickItem* slotItem(const std::string& displayID) const;
  bool expiryPending() const { return expiry_.isActive(); }

  // Lays everything out from the model's current state.
  void refresh();
  // What the expiry timer does when it fires.
  void expireNow();

 Q_SIGNALS:
  void changed();

 private:
  struct Slot;

  Date now() const;
  bool reducedMotion() const;
  bool waiting() const;
  void placeTiles();
  void showGuides();
  void followFeedback(const std::vector<CanvasConnectionFeedback::Placement>& placements);
  void requestChanged();
  void scheduleExpiry();
  void shown();
  void hidden();
  void storeSize();

  QuorvaneModel& model_;
  QmlViewLoader& loader_;
  bool dark_;
  DisplayConnectionActivity& activity_;
  const platform::Clock& clock_;
  QQuickItem& item_;
  QPointer<AnimatedCanvasGeometry> geometry_;
  QPointer<QQuickItem> tileLayer_;
  QPointer<PlacementGlowLayer> glowLayer_;
  QPointer<QQuickItem> guideLayer_;

  std::optional<CanvasViewport> viewport_;
  std::vector<CanvasDisplay> displays_;
  std::map<std::string, std::unique_ptr<Slot>> slots_;
  std::vector<GuideStrokeLine> guides_;
  std::map<std::string, std::unique_ptr<AlignmentGuideStroke>> strokes_;
  std::unique_ptr<QPropertyAnimation> guideFade_;

  CanvasConnectionFeedback feedback_;
  std::vector<CanvasConnectionFeedback::Placement> placements_;
  std::optional<bool> waiting_;
  std::optional<CanvasConnectionFeedback::Request> request_;
  bool onScreen_ = false;
  QTimer expiry_;
};

}  // namespace tw
