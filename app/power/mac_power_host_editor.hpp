#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/power/mac_power_field.hpp"
#include "app/power/mac_power_host.hpp"
#include "app/power/mac_power_settings_draft.hpp"
#include "app/power/mac_power_settings_view_model.hpp"
#include "contracts/mac_power_change.hpp"
#include "contracts/mac_power_snapshot.hpp"

namespace tw {

class MacPowerSettingsModel;

// The editor of one Mac's power settings for one power source: it turns the
// Mac's last read snapshot into the draft the timeline view edits, tells the
// view which timers exist and which may change, and turns each commit of the
// view into at most one change of the model. Its draft always follows the
// model's latest snapshot of the Mac: a new observed draft replaces it at
// once, and so does the end of a running change, so a refused or cancelled
// edit springs back. A new Mac, machine or power source gets a new editor.
// Main thread only.
class MacPowerHostEditor : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(MacPowerHostEditorModel)
  QML_UNCREATABLE("the Mac section makes it")
  Q_PROPERTY(tw::MacPowerSettingsViewModel* view READ viewObject CONSTANT)

 public:
  // What the view is told about one snapshot and power source.
  struct Fields {
    std::set<MacPowerField> editable;
    std::set<MacPowerField> observed;
    bool editableKeepWorking = false;
    bool lockMomentAvailable = false;
    std::vector<std::string> powerSources;

    friend bool operator==(const Fields&, const Fields&) = default;
  };

  // The arguments of one call of the model's `change`.
  struct Change {
    std::string address;
    std::string source;
    MacPowerSetting field = MacPowerSetting::screenSaver;
    MacPowerValue desired;
    MacPowerValue expected;
    std::string machineID;

    friend bool operator==(const Change&, const Change&) = default;
  };

  // The setting a timeline field changes.
  static MacPowerSetting setting(MacPowerField field);

  // What the Mac has now, for `source`: without a source of that
  // identifier, no display-off time and no keeping working.
  static MacPowerSettingsDraft observed(const MacPowerSnapshot& snapshot, const std::string& source);
  static Fields fields(const MacPowerSnapshot& snapshot, const std::string& source);

  // The one change a commit from `before` to `after` makes: keep working
  // first, then the first timer that differs; none when nothing does. A
  // second difference in the same commit is dropped.
  static std::optional<Change> commitChange(const MacPowerSettingsDraft& before, const MacPowerSettingsDraft& after,
                                            const std::string& address, const std::string& source,
                                            const std::string& machineID);

  // `draft`: the starting draft, `observed(snapshot, source)` as the page
  // makes it. `chooseSource` is the page's side of the power-source
  // binding; `reduceMotion` is the system's setting.
  MacPowerHostEditor(MacPowerSettingsModel& model, MacPowerHost host, MacPowerSnapshot snapshot, std::string source,
                     MacPowerSettingsDraft draft, std::function<void(const std::string&)> chooseSource,
                     bool reduceMotion = false, QObject* parent = nullptr);
  ~MacPowerHostEditor() override;

  // The page read the Mac again: the record and its snapshot as they are now.
  void update(MacPowerHost host, MacPowerSnapshot snapshot);

  const MacPowerSettingsDraft& draft() const { return draft_; }
  const std::string& source() const { return source_; }
  const MacPowerSnapshot& snapshot() const { return snapshot_; }
  MacPowerSettingsViewModel& view() { return *view_; }

 private:
  // The view committed `after` over `before`.
  void commit(const MacPowerSettingsDraft& before, const MacPowerSettingsDraft& after);
  void takeDraft(const MacPowerSettingsDraft& draft);
  void busyChanged();
  MacPowerSettingsViewModel* viewObject() const;

  MacPowerSettingsModel& model_;
  MacPowerHost host_;
  MacPowerSnapshot snapshot_;
  std::string source_;
  MacPowerSettingsDraft draft_;
  std::function<void(const std::string&)> chooseSource_;
  // The values the two reactions compare with, as first seen.
  MacPowerSettingsDraft lastObserved_;
  bool lastBusy_ = false;
  std::unique_ptr<MacPowerSettingsViewModel> view_;
};

}  // namespace tw
