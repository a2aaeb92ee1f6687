#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/qml/display_preview_host.hpp"

namespace tw {

namespace platform {
class Displays;
}

// An invisible item that tells its owner which display hosts its window, in
// which mode that display runs and how large its panel is. It samples on a
// move of any window of the application, on its own window's screen changes,
// on the display system's screen-parameters notification and when it enters
// a window, and reports a sample through `onChange` whenever it differs from
// the last one reported; the first sample after observing begins is always
// reported, none included. Samples are queued on the main loop, at most one
// at a time, so any number of events between two runs collapse into one.
// Main thread only.
class DisplayWindowProbe : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  using OnChange = std::function<void(const std::optional<DisplayPreviewHost>&)>;
  // Observes the screen-parameters notification while the returned token
  // lives (the application delegate's source); none when it cannot.
  using ScreenParametersSource = std::function<std::shared_ptr<void>(std::function<void()> handler)>;

  // Where the probe reads: the display list and the notification. The
  // display system's when not given.
  struct Sources {
    const platform::Displays* displays = nullptr;
    ScreenParametersSource observeScreenParameters;
  };

  // The watcher behind the item: the registrations, the last value reported
  // and the queued sample. The handlers and the queued sample hold it
  // weakly.
  class ProbeView : public QObject {
   public:
    ProbeView(QQuickItem& view, Sources sources);
    ~ProbeView() override;

    OnChange onChange;

    bool observing() const { return observing_; }
    bool pending() const { return pending_; }
    uint64_t generation() const { return generation_; }
    const std::optional<DisplayPreviewHost>& previous() const { return previous_; }

    // Registers for the notifications and queues the first sample; nothing
    // when already observing.
    void startObserving();
    // Drops the registrations, invalidates a queued sample and forgets what
    // was reported, so that a later start reports its first sample again.
    void stopObserving();
    // Queues one sample unless one is queued or nothing is observed.
    void scheduleSample();
    // The item entered or left a window.
    void windowChanged(QQuickWindow* window);
    // The display hosting the item's window now, or none.
    std::optional<DisplayPreviewHost> sample() const;

   private:
    void runSample(uint64_t generation);
    void removeObservers();

    QQuickItem& view_;
    Sources sources_;  // both given
    std::vector<std::shared_ptr<void>> observers_;
    std::vector<QMetaObject::Connection> windowConnections_;
    std::optional<DisplayPreviewHost> previous_;
    bool sampled_ = false;
    bool observing_ = false;
    bool pending_ = false;
    uint64_t generation_ = 0;
  };

  // As QML makes it: the display system's sources, no callback until
  // `update` gives one; it observes once the component is complete.
  explicit DisplayWindowProbe(QQuickItem* parent = nullptr);
  // Made by its owner: observes at once.
  DisplayWindowProbe(OnChange onChange, Sources sources, QQuickItem* parent = nullptr);
  ~DisplayWindowProbe() override;

  // A new callback, which hears only later changes; queues a sample.
  void update(OnChange onChange);
  // The end of the item's use: the callback is dropped and observing stops.
  void dismantle();

  ProbeView& probeView() { return *probe_; }

 protected:
  void componentComplete() override;
  void itemChange(ItemChange change, const ItemChangeData& data) override;

 private:
  std::unique_ptr<ProbeView> probe_;
};

}  // namespace tw
