#pragma once

#include <QObject>
#include <QPointF>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/power/mac_power_field.hpp"
#include "app/power/mac_power_settings_draft.hpp"
#include "app/power/mac_power_timeline_geometry.hpp"

namespace tw {

class MacPowerTimelineAnimator;

// What the power settings view of one Mac and one power source binds to:
// the draft its owner holds, the fields it may change and could read, the
// power sources, the animator of its timeline, and the items of its
// pickers. Every edit goes through `commit`, and every edit starts from the
// bound draft, never from the one on display, which during a drag is the
// animator's preview. Main thread only.
class MacPowerSettingsViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the Mac section makes it")
  Q_PROPERTY(QVariantList pickers READ pickersValue NOTIFY changed)
  Q_PROPERTY(QVariantList powerSourceItems READ powerSourceItemsValue NOTIFY changed)
  Q_PROPERTY(int powerSourceIndex READ powerSourceIndex NOTIFY changed)
  Q_PROPERTY(bool powerSourceRowShown READ powerSourceRowShown NOTIFY changed)
  Q_PROPERTY(bool editing READ editing NOTIFY changed)
  Q_PROPERTY(double formHeight READ formHeight NOTIFY changed)
  Q_PROPERTY(bool editableKeepWorking READ editableKeepWorkingValue NOTIFY changed)
  Q_PROPERTY(bool keepWorking READ keepWorkingValue NOTIFY changed)
  Q_PROPERTY(bool lockMomentAvailable READ lockMomentAvailableValue NOTIFY changed)
  Q_PROPERTY(QVariantMap shown READ shownValue NOTIFY changed)
  Q_PROPERTY(bool reduceMotion READ reduceMotionValue WRITE setReduceMotion NOTIFY changed)
  Q_PROPERTY(QObject* animator READ animatorObject CONSTANT)
  Q_PROPERTY(QString keepWorkingTitle READ keepWorkingTitle CONSTANT)
  Q_PROPERTY(QString powerSourceTitle READ powerSourceTitle CONSTANT)
  Q_PROPERTY(QString unavailableText READ unavailableText CONSTANT)
  Q_PROPERTY(QVariantMap timeline READ timelineValue NOTIFY timelineChanged)
  Q_PROPERTY(QVariantList ticks READ ticksValue NOTIFY ticksChanged)
  Q_PROPERTY(QStringList handleFields READ handleFields NOTIFY changed)
  Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft NOTIFY timelineChanged)

 public:
  // One item of a menu picker; `tag` absent is off (or nothing, for "Unavailable").
  struct PickerItem {
    std::string text;
    std::optional<int64_t> tag;
    bool enabled = true;

    friend bool operator==(const PickerItem&, const PickerItem&) = default;
  };

  // Everything the view is given. `presentation`: the animator to drive the
  // timeline with; without one the view model makes its own, once.
  struct Options {
    MacPowerSettingsDraft settings;
    MacPowerTimelineAnimator* presentation = nullptr;
    std::set<MacPowerField> editableFields{MacPowerFieldInfo::allCases.begin(), MacPowerFieldInfo::allCases.end()};
    std::set<MacPowerField> observedFields;
    bool editableKeepWorking = false;
    bool lockMomentAvailable = false;
    bool applying = false;
    // Absent: the owner gives no power-source binding.
    std::optional<std::string> powerSource;
    std::vector<std::string> powerSources;
    bool reduceMotion = false;
    // The layout direction around the view.
    bool rightToLeft = false;
  };

  // One handle of the timeline as the view draws it, for one timer.
  struct Handle {
    MacPowerField field = MacPowerField::screenSaver;
    int order = 0;  // its place among the nodes, in time order
    double x = 0;   // the drawn centre
    double y = 0;
    double z = 1;
    double opacity = 1;
    bool takesPointer = false;
    bool enabled = false;  // not applying, and the field is editable
    bool upper = false;    // above the rail, pointing down
    bool dragging = false;
    bool highlighted = false;
    bool labelShown = true;
    bool focusRing = false;
    std::string title;
    std::string valueText;
    std::string accessibilityValue;
    std::string help;
  };

  // One tick mark; the never position's has the largest seconds.
  struct TimelineTick {
    int64_t seconds = 0;
    double x = 0;  // drawn
    bool never = false;
  };

  explicit MacPowerSettingsViewModel(Options options, QObject* parent = nullptr);
  ~MacPowerSettingsViewModel() override;

  // ---- The owner's side ----
  const MacPowerSettingsDraft& settings() const { return settings_; }
  // The owner writes the binding (a draft read back from the Mac).
  void setSettings(const MacPowerSettingsDraft& settings);
  const std::optional<std::string>& powerSource() const { return powerSource_; }
  void setPowerSource(const std::string& identifier);
  void setApplying(bool applying);
  // The owner read the Mac again: what the view can show and change now.
  void setFields(std::set<MacPowerField> editable, std::set<MacPowerField> observed, bool editableKeepWorking,
                 bool lockMomentAvailable, std::vector<std::string> powerSources);
  void setReduceMotion(bool reduceMotion);

  MacPowerTimelineAnimator& animator() { return *animator_; }

  // The draft on display: the animator's preview during a drag, the bound draft otherwise.
  MacPowerSettingsDraft shown() const;
  // A drag runs or a change is being applied: every control waits.
  bool editing() const;

  // The one way the view changes the draft: an unchanged draft writes
  // nothing; otherwise the binding takes `draft`, then `onCommit` is
  // emitted with the previous draft and `draft`.
  void commit(const MacPowerSettingsDraft& draft);

  // ---- The timer pickers ----
  std::vector<PickerItem> timerItems(MacPowerField field) const;
  // The index of the item whose tag is the shown value; -1 when none is.
  int selectedIndex(MacPowerField field) const;
  bool pickerEnabled(MacPowerField field) const;
  std::string accessibilityValue(MacPowerField field) const;
  std::string help(MacPowerField field) const;
  // The user chose item `index` of the field's picker.
  Q_INVOKABLE void choose(const QString& field, int index);
  void choose(MacPowerField field, int index);

  // ---- The power source and keep working ----
  bool powerSourceRowShown() const;
  std::vector<PickerItem> powerSourceItemsOf() const;
  Q_INVOKABLE void choosePowerSource(int index);
  // A fixed label per identifier: the identifiers come from the Mac.
  static std::string powerSourceLabel(const std::string& identifier);
  Q_INVOKABLE void setKeepWorking(bool keepWorking);

  // The view left the screen: the pointer is gone and the animator stops,
  // which ends any drag without committing it.
  Q_INVOKABLE void leaveScreen();

  // ---- The timeline ----
  // The row's width W, and the direction around the view.
  Q_INVOKABLE void setTimelineWidth(double width);
  void setRightToLeft(bool rightToLeft);
  bool rightToLeft() const { return rightToLeft_; }
  // The timeline was first shown: the animator takes the bound draft.
  Q_INVOKABLE void appear();

  MacPowerTimelineGeometry geometry() const { return {timelineWidth_, rightToLeft_}; }
  // The drag's base while a handle is dragged, the bound draft otherwise:
  // which handles exist and where they rest.
  MacPowerSettingsDraft baseDraft() const;
  // Timeline positions (0 = now): the animator's, else the resting one.
  double handlePosition(MacPowerField field) const;
  double lockPosition() const;
  // The pointer rests on the lock tick while nothing is dragged or applied.
  bool lockHovered() const;
  // The handles in the nodes' time order, those of observed timers only.
  std::vector<Handle> handles() const;
  std::vector<TimelineTick> ticks() const;
  // "Turn display off · After 5 min"; empty while the lock is hovered.
  std::string tickHelp(const TimelineTick& tick) const;
  // The same whatever the pointer does.
  static std::string tickHelpText(const TimelineTick& tick);

  // View state: the rest of the current pointer drag is ignored; the last
  // handle interaction came from the keyboard; the handle under the
  // pointer; the pointer over the timeline; the handle with keyboard focus.
  bool ignoreGesture() const { return ignoreGesture_; }
  bool keyboardFocus() const { return keyboardFocus_; }
  const std::optional<MacPowerField>& hovered() const { return hovered_; }
  const std::optional<QPointF>& timelinePointer() const { return timelinePointer_; }
  const std::optional<MacPowerField>& focused() const { return focused_; }

  // Pointer tracking over the whole timeline; absent when it left. During a
  // drag the pointer is not tracked.
  void setTimelinePointer(std::optional<QPointF> point);
  Q_INVOKABLE void pointerOverTimeline(bool inside, double x, double y);
  void hoverHandle(MacPowerField field, bool inside);
  Q_INVOKABLE void hoverHandle(const QString& field, bool inside);
  void focusHandle(MacPowerField field, bool focused);
  Q_INVOKABLE void focusHandle(const QString& field, bool focused);

  // Steps one timer by one allowed value: +1 later, -1 earlier.
  void adjust(MacPowerField field, int direction);
  // Left and right arrows (mirrored right to left) and Escape on a handle;
  // true for those three keys, whatever they did.
  bool handleKey(MacPowerField field, int key);
  Q_INVOKABLE bool handleKey(const QString& field, int key);
  // The accessibility increment (+1) and decrement (-1), never mirrored.
  Q_INVOKABLE void accessibilityStep(const QString& field, int direction);

  // The drag gesture on a handle: its horizontal translation in the
  // timeline's coordinates, as the pointer gives it (mirrored here).
  void dragChanged(MacPowerField field, double translation);
  void dragEnded(MacPowerField field, double translation);
  // The platform took the pointer away: the drag ends, committing nothing.
  void dragCancelled(MacPowerField field);
  Q_INVOKABLE void dragChanged(const QString& field, double translation);
  Q_INVOKABLE void dragEnded(const QString& field, double translation);
  Q_INVOKABLE void dragCancelled(const QString& field);

  // 392 points with more than one power source, 352 otherwise.
  double formHeight() const;

  QVariantList pickersValue() const;
  QVariantList powerSourceItemsValue() const;
  int powerSourceIndex() const;
  bool editableKeepWorkingValue() const { return editableKeepWorking_; }
  bool keepWorkingValue() const { return settings_.keepWorking; }
  bool lockMomentAvailableValue() const { return lockMomentAvailable_; }
  QVariantMap shownValue() const;
  bool reduceMotionValue() const { return reduceMotion_; }
  QObject* animatorObject() const;
  static QString keepWorkingTitle();
  static QString powerSourceTitle();
  static QString unavailableText();
  QVariantMap timelineValue() const;
  QVariantList ticksValue() const;
  QStringList handleFields() const;

 Q_SIGNALS:
  void changed();
  // The timeline moved or its view state changed; the ticks moved.
  void timelineChanged();
  void ticksChanged();
  void onCommit(const tw::MacPowerSettingsDraft& previous, const tw::MacPowerSettingsDraft& draft);
  void powerSourceChosen(const QString& identifier);

 private:
  MacPowerSettingsDraft settings_;
  std::unique_ptr<MacPowerTimelineAnimator> ownAnimator_;
  MacPowerTimelineAnimator* animator_ = nullptr;
  std::set<MacPowerField> editableFields_;
  std::set<MacPowerField> observedFields_;
  bool editableKeepWorking_ = false;
  bool lockMomentAvailable_ = false;
  bool applying_ = false;
  std::optional<std::string> powerSource_;
  std::vector<std::string> powerSources_;
  bool reduceMotion_ = false;
  bool rightToLeft_ = false;

  // Brings the animator to the bound draft; a drag whose base is no longer
  // the bound draft is ignored from now on.
  void followSettings();
  bool editable(MacPowerField field) const { return editableFields_.contains(field); }
  bool dragging() const;

  double timelineWidth_ = 0;
  bool timelineShown_ = false;
  bool ignoreGesture_ = false;
  bool keyboardFocus_ = false;
  std::optional<MacPowerField> hovered_;
  std::optional<QPointF> timelinePointer_;
  std::optional<MacPowerField> focused_;
};

}  // namespace tw
