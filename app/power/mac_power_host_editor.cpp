#include "app/power/mac_power_host_editor.hpp"

#include "app/power/mac_power_settings_model.hpp"
#include "app/power/mac_power_settings_view_model.hpp"

namespace tw {
namespace {

// The set of fields whose setting passes `test` for the source.
template <class Test>
std::set<MacPowerField> hostEditorFieldsWhere(Test test) {
  std::set<MacPowerField> out;
  for (const MacPowerField field : MacPowerFieldInfo::allCases) {
    if (test(MacPowerHostEditor::setting(field))) out.insert(field);
  }
  return out;
}

const MacPowerSource* hostEditorSource(const MacPowerSnapshot& snapshot, const std::string& source) {
  for (const MacPowerSource& each : snapshot.sources) {
    if (each.id == source) return &each;  // the first of that identifier
  }
  return nullptr;
}

MacPowerSettingsViewModel::Options hostEditorViewOptions(const MacPowerHostEditor::Fields& fields,
                                                         const MacPowerSettingsDraft& draft, const std::string& source,
                                                         bool applying, bool reduceMotion) {
  MacPowerSettingsViewModel::Options options;
  options.settings = draft;
  options.editableFields = fields.editable;
  options.observedFields = fields.observed;
  options.editableKeepWorking = fields.editableKeepWorking;
  options.lockMomentAvailable = fields.lockMomentAvailable;
  options.applying = applying;
  options.powerSource = source;
  options.powerSources = fields.powerSources;
  options.reduceMotion = reduceMotion;
  return options;
}

}  // namespace

MacPowerSetting MacPowerHostEditor::setting(MacPowerField field) {
  switch (field) {
    case MacPowerField::screenSaver:
      return MacPowerSetting::screenSaver;
    case MacPowerField::displayOff:
      return MacPowerSetting::displayOff;
    case MacPowerField::lock:
      return MacPowerSetting::lockDelay;
  }
  return MacPowerSetting::screenSaver;
}

MacPowerSettingsDraft MacPowerHostEditor::observed(const MacPowerSnapshot& snapshot, const std::string& source) {
  MacPowerSettingsDraft draft;
  draft.screenSaverAfter = snapshot.screenSaver.seconds;
  draft.lockDelay = snapshot.lockDelay.seconds;
  if (const MacPowerSource* found = hostEditorSource(snapshot, source)) {
    draft.displayOffAfter = found->displayOff.seconds;
    draft.keepWorking = found->keepWorking();
  } else {
    draft.displayOffAfter = std::nullopt;
    draft.keepWorking = false;
  }
  return draft;
}

MacPowerHostEditor::Fields MacPowerHostEditor::fields(const MacPowerSnapshot& snapshot, const std::string& source) {
  Fields out;
  out.editable = hostEditorFieldsWhere([&](MacPowerSetting s) { return snapshot.canChange(s, source); });
  out.observed = hostEditorFieldsWhere([&](MacPowerSetting s) { return snapshot.value(s, source).has_value(); });
  out.editableKeepWorking = snapshot.canChange(MacPowerSetting::keepWorking, source);
  const MacPowerSource* found = hostEditorSource(snapshot, source);
  out.lockMomentAvailable =
      found && snapshot.screenSaver.available && snapshot.lockDelay.available && found->displayOff.available;
  for (const MacPowerSource& each : snapshot.sources) out.powerSources.push_back(each.id);
  return out;
}

std::optional<MacPowerHostEditor::Change> MacPowerHostEditor::commitChange(const MacPowerSettingsDraft& before,
                                                                           const MacPowerSettingsDraft& after,
                                                                           const std::string& address,
                                                                           const std::string& source,
                                                                           const std::string& machineID) {
  if (before.keepWorking != after.keepWorking) {
    return Change{.address = address,
                  .source = source,
                  .field = MacPowerSetting::keepWorking,
                  .desired = MacPowerValue{.enabled = after.keepWorking},
                  .expected = MacPowerValue{.enabled = before.keepWorking},
                  .machineID = machineID};
  }
  for (const MacPowerField field : MacPowerFieldInfo::allCases) {
    if (before.value(field) == after.value(field)) continue;
    return Change{.address = address,
                  .source = source,
                  .field = setting(field),
                  .desired = MacPowerValue{.seconds = after.value(field)},
                  .expected = MacPowerValue{.seconds = before.value(field)},
                  .machineID = machineID};
  }
  return std::nullopt;
}

MacPowerHostEditor::MacPowerHostEditor(MacPowerSettingsModel& model, MacPowerHost host, MacPowerSnapshot snapshot,
                                       std::string source, MacPowerSettingsDraft draft,
                                       std::function<void(const std::string&)> chooseSource, bool reduceMotion,
                                       QObject* parent)
    : QObject(parent),
      model_(model),
      host_(std::move(host)),
      snapshot_(std::move(snapshot)),
      source_(std::move(source)),
      draft_(draft),
      chooseSource_(std::move(chooseSource)),
      lastObserved_(observed(snapshot_, source_)),
      lastBusy_(model.isBusy.get()) {
  view_ = std::make_unique<MacPowerSettingsViewModel>(
      hostEditorViewOptions(fields(snapshot_, source_), draft_, source_, lastBusy_, reduceMotion));
  // The view has already taken the committed draft when it reports it.
  connect(view_.get(), &MacPowerSettingsViewModel::onCommit, this, &MacPowerHostEditor::commit);
  connect(view_.get(), &MacPowerSettingsViewModel::powerSourceChosen, this, [this](const QString& identifier) {
    if (chooseSource_) chooseSource_(identifier.toStdString());
  });
  connect(&model_, &MacPowerSettingsModel::isBusyChanged, this, &MacPowerHostEditor::busyChanged);
}

MacPowerHostEditor::~MacPowerHostEditor() = default;

MacPowerSettingsViewModel* MacPowerHostEditor::viewObject() const { return view_.get(); }

void MacPowerHostEditor::update(MacPowerHost host, MacPowerSnapshot snapshot) {
  host_ = std::move(host);
  snapshot_ = std::move(snapshot);
  Fields now = fields(snapshot_, source_);
  view_->setFields(std::move(now.editable), std::move(now.observed), now.editableKeepWorking, now.lockMomentAvailable,
                   std::move(now.powerSources));
  const MacPowerSettingsDraft shown = observed(snapshot_, source_);
  if (shown == lastObserved_) return;
  lastObserved_ = shown;
  takeDraft(shown);
}

void MacPowerHostEditor::busyChanged() {
  const bool busy = model_.isBusy.get();
  view_->setApplying(busy);
  // Published fields notify on every write, equal or not: only a fall counts.
  const bool fell = lastBusy_ && !busy;
  lastBusy_ = busy;
  if (fell) takeDraft(observed(snapshot_, source_));
}

void MacPowerHostEditor::takeDraft(const MacPowerSettingsDraft& draft) {
  draft_ = draft;
  view_->setSettings(draft);
}

void MacPowerHostEditor::commit(const MacPowerSettingsDraft& before, const MacPowerSettingsDraft& after) {
  draft_ = after;
  const auto change = commitChange(before, after, host_.address, source_, snapshot_.machineID);
  if (!change) return;
  model_.change(change->address, change->source, change->field, change->desired, change->expected, change->machineID);
}

}  // namespace tw
