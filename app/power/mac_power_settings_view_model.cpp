#include "app/power/mac_power_settings_view_model.hpp"

#include <algorithm>
#include <span>

#include "app/power/mac_power_text.hpp"
#include "app/power/mac_power_timeline.hpp"
#include "app/power/mac_power_timeline_animator.hpp"

namespace tw {
namespace {

QString viewText(const std::string& text) { return QString::fromStdString(text); }

QVariant pickerTag(const std::optional<int64_t>& tag) {
  return tag ? QVariant(static_cast<qlonglong>(*tag)) : QVariant();
}

QVariantList pickerItemsValue(const std::vector<MacPowerSettingsViewModel::PickerItem>& items) {
  QVariantList out;
  for (const auto& item : items)
    out.push_back(QVariantMap{{"text", viewText(item.text)}, {"tag", pickerTag(item.tag)}, {"enabled", item.enabled}});
  return out;
}

std::span<const int64_t> pickerStops(MacPowerField field) {
  if (field == MacPowerField::lock) return MacPowerTimeline::lockStops;
  return MacPowerTimeline::timerStops;
}

}  // namespace

MacPowerSettingsViewModel::MacPowerSettingsViewModel(Options options, QObject* parent)
    : QObject(parent),
      settings_(options.settings),
      editableFields_(std::move(options.editableFields)),
      observedFields_(std::move(options.observedFields)),
      editableKeepWorking_(options.editableKeepWorking),
      lockMomentAvailable_(options.lockMomentAvailable),
      applying_(options.applying),
      powerSource_(std::move(options.powerSource)),
      powerSources_(std::move(options.powerSources)),
      reduceMotion_(options.reduceMotion),
      rightToLeft_(options.rightToLeft) {
  if (options.presentation) {
    animator_ = options.presentation;
  } else {
    ownAnimator_ = std::make_unique<MacPowerTimelineAnimator>();
    animator_ = ownAnimator_.get();
  }
  // A drag starting or ending, and its preview, change what the form shows.
  connect(animator_, &MacPowerTimelineAnimator::dragChanged, this, &MacPowerSettingsViewModel::changed);
  connect(animator_, &MacPowerTimelineAnimator::previewChanged, this, &MacPowerSettingsViewModel::changed);
  // The timeline follows every frame the animator paints, and everything the form shows.
  connect(animator_, &MacPowerTimelineAnimator::positionsChanged, this, &MacPowerSettingsViewModel::timelineChanged);
  connect(this, &MacPowerSettingsViewModel::changed, this, &MacPowerSettingsViewModel::timelineChanged);
}

MacPowerSettingsViewModel::~MacPowerSettingsViewModel() = default;

void MacPowerSettingsViewModel::setSettings(const MacPowerSettingsDraft& settings) {
  if (settings_ == settings) return;
  settings_ = settings;
  followSettings();
  Q_EMIT changed();
}

void MacPowerSettingsViewModel::setPowerSource(const std::string& identifier) {
  if (powerSource_ == identifier) return;
  powerSource_ = identifier;
  Q_EMIT changed();
}

void MacPowerSettingsViewModel::setApplying(bool applying) {
  if (applying_ == applying) return;
  applying_ = applying;
  Q_EMIT changed();
}

void MacPowerSettingsViewModel::setFields(std::set<MacPowerField> editable, std::set<MacPowerField> observed,
                                          bool editableKeepWorking, bool lockMomentAvailable,
                                          std::vector<std::string> powerSources) {
  if (editableFields_ == editable && observedFields_ == observed && editableKeepWorking_ == editableKeepWorking &&
      lockMomentAvailable_ == lockMomentAvailable && powerSources_ == powerSources) {
    return;
  }
  editableFields_ = std::move(editable);
  observedFields_ = std::move(observed);
  editableKeepWorking_ = editableKeepWorking;
  lockMomentAvailable_ = lockMomentAvailable;
  powerSources_ = std::move(powerSources);
  Q_EMIT changed();
  // A timer read for the first time gets its handle, one no longer read
  // loses it, and the lock mark follows what can be shown.
  Q_EMIT timelineChanged();
}

void MacPowerSettingsViewModel::setReduceMotion(bool reduceMotion) {
  if (reduceMotion_ == reduceMotion) return;
  reduceMotion_ = reduceMotion;
  // Turning it off leaves what moves as it is.
  if (reduceMotion && timelineShown_) animator_->reduceMotionNow();
  Q_EMIT changed();
}

MacPowerSettingsDraft MacPowerSettingsViewModel::shown() const {
  const auto& preview = animator_->preview.get();
  return preview ? *preview : settings_;
}

bool MacPowerSettingsViewModel::editing() const { return applying_ || animator_->drag.get().has_value(); }

void MacPowerSettingsViewModel::commit(const MacPowerSettingsDraft& draft) {
  const MacPowerSettingsDraft previous = settings_;
  if (draft == previous) return;
  settings_ = draft;
  followSettings();
  Q_EMIT changed();
  Q_EMIT onCommit(previous, draft);
}

std::vector<MacPowerSettingsViewModel::PickerItem> MacPowerSettingsViewModel::timerItems(MacPowerField field) const {
  if (!observedFields_.contains(field)) return {{MacPowerText::string("Unavailable"), std::nullopt, true}};
  const MacPowerSettingsDraft on = shown();
  const auto stops = pickerStops(field);
  std::vector<PickerItem> items;
  const auto value = on.value(field);
  // The Mac's odd value stays visible, selected, but cannot be chosen again.
  if (value && std::find(stops.begin(), stops.end(), *value) == stops.end())
    items.push_back({MacPowerText::setting(field, on), value, false});
  const auto itemFor = [&](std::optional<int64_t> stop) {
    MacPowerSettingsDraft d = on;
    d.set(field, stop);
    return PickerItem{MacPowerText::setting(field, d), stop, true};
  };
  for (const int64_t stop : stops) items.push_back(itemFor(stop));
  items.push_back(itemFor(std::nullopt));
  return items;
}

int MacPowerSettingsViewModel::selectedIndex(MacPowerField field) const {
  const auto items = timerItems(field);
  const auto value = observedFields_.contains(field) ? shown().value(field) : std::nullopt;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].tag == value) return static_cast<int>(i);
  return -1;
}

bool MacPowerSettingsViewModel::pickerEnabled(MacPowerField field) const {
  return !editing() && editableFields_.contains(field);
}

std::string MacPowerSettingsViewModel::accessibilityValue(MacPowerField field) const {
  if (!observedFields_.contains(field)) return MacPowerText::string("Unavailable");
  return MacPowerText::setting(field, shown());
}

std::string MacPowerSettingsViewModel::help(MacPowerField field) const {
  if (observedFields_.contains(field) && !editableFields_.contains(field))
    return MacPowerText::string("Controlled by macOS or a management policy");
  return MacPowerText::setting(field, shown());
}

void MacPowerSettingsViewModel::choose(const QString& field, int index) {
  const auto parsed = MacPowerFieldInfo::fromRawValue(field.toStdString());
  if (parsed) choose(*parsed, index);
}

void MacPowerSettingsViewModel::choose(MacPowerField field, int index) {
  // A control that waits, or an item that cannot be chosen, changes nothing.
  if (!pickerEnabled(field) || !observedFields_.contains(field)) return;
  const auto items = timerItems(field);
  if (index < 0 || static_cast<size_t>(index) >= items.size() || !items[index].enabled) return;
  MacPowerSettingsDraft draft = settings_;
  draft.set(field, items[index].tag);
  commit(draft);
}

bool MacPowerSettingsViewModel::powerSourceRowShown() const {
  return powerSource_.has_value() && powerSources_.size() > 1;
}

std::string MacPowerSettingsViewModel::powerSourceLabel(const std::string& identifier) {
  if (identifier == "battery") return MacPowerText::string("On battery");
  if (identifier == "ups") return MacPowerText::string("UPS");
  return MacPowerText::string("On power adapter");
}

std::vector<MacPowerSettingsViewModel::PickerItem> MacPowerSettingsViewModel::powerSourceItemsOf() const {
  std::vector<PickerItem> items;
  for (const auto& identifier : powerSources_) items.push_back({powerSourceLabel(identifier), std::nullopt, true});
  return items;
}

void MacPowerSettingsViewModel::choosePowerSource(int index) {
  if (!powerSourceRowShown() || editing()) return;
  if (index < 0 || static_cast<size_t>(index) >= powerSources_.size()) return;
  if (powerSource_ == powerSources_[index]) return;
  powerSource_ = powerSources_[index];
  Q_EMIT changed();
  Q_EMIT powerSourceChosen(viewText(*powerSource_));
}

void MacPowerSettingsViewModel::setKeepWorking(bool keepWorking) {
  if (!editableKeepWorking_ || editing()) return;
  MacPowerSettingsDraft draft = settings_;
  draft.keepWorking = keepWorking;
  commit(draft);
}

void MacPowerSettingsViewModel::leaveScreen() {
  timelinePointer_.reset();
  timelineShown_ = false;
  animator_->stop();
  Q_EMIT timelineChanged();
}

double MacPowerSettingsViewModel::formHeight() const { return powerSources_.size() > 1 ? 392 : 352; }

QVariantList MacPowerSettingsViewModel::pickersValue() const {
  QVariantList out;
  for (const MacPowerField field : MacPowerFieldInfo::allCases) {
    const auto raw = MacPowerFieldInfo::rawValue(field);
    out.push_back(QVariantMap{{"field", QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()))},
                              {"title", viewText(MacPowerText::title(field))},
                              {"items", pickerItemsValue(timerItems(field))},
                              {"selected", selectedIndex(field)},
                              {"enabled", pickerEnabled(field)},
                              {"accessibilityValue", viewText(accessibilityValue(field))},
                              {"help", viewText(help(field))}});
  }
  return out;
}

QVariantList MacPowerSettingsViewModel::powerSourceItemsValue() const { return pickerItemsValue(powerSourceItemsOf()); }

int MacPowerSettingsViewModel::powerSourceIndex() const {
  if (!powerSource_) return -1;
  const auto found = std::find(powerSources_.begin(), powerSources_.end(), *powerSource_);
  return found == powerSources_.end() ? -1 : static_cast<int>(found - powerSources_.begin());
}

QVariantMap MacPowerSettingsViewModel::shownValue() const { return macPowerDraftValue(shown()); }

QObject* MacPowerSettingsViewModel::animatorObject() const { return animator_; }

QString MacPowerSettingsViewModel::keepWorkingTitle() {
  return viewText(MacPowerText::string("Keep working while display is off or Mac is locked"));
}
QString MacPowerSettingsViewModel::powerSourceTitle() { return viewText(MacPowerText::string("Power source")); }
QString MacPowerSettingsViewModel::unavailableText() { return viewText(MacPowerText::string("Unavailable")); }

}  // namespace tw

#include "moc_mac_power_settings_view_model.cpp"
