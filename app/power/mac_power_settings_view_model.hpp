#pragma once

#include <QObject>
#include <QPointF>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/power/mac_power_field.hpp"
#include "app/power/mac_power_settings_draft.hpp"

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

  // The pointer over the timeline, in its own coordinates.
  std::optional<QPointF> timelinePointer;
  // The view left the screen: the pointer is gone and the animator stops,
  // which ends any drag without committing it.
  Q_INVOKABLE void leaveScreen();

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

 Q_SIGNALS:
  void changed();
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
};

}  // namespace tw
