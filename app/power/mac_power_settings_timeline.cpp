// The timeline row of the power settings view: its geometry, its handles and
// what acts on them (pointer drags, keys, accessibility steps, hover and
// focus), and keeping the animator in step with the bound draft.
#include <QString>
#include <QStringList>
#include <limits>

#include "app/power/mac_power_text.hpp"
#include "app/power/mac_power_settings_view_model.hpp"
#include "app/power/mac_power_timeline.hpp"
#include "app/power/mac_power_timeline_animator.hpp"
#include "app/power/mac_power_timeline_canvas.hpp"
#include "bundle/app_text.hpp"

namespace tw {
namespace {

QString timelineText(const std::string& text) { return QString::fromStdString(text); }

QString fieldName(MacPowerField field) {
  const auto raw = MacPowerFieldInfo::rawValue(field);
  return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

std::optional<MacPowerField> fieldNamed(const QString& name) {
  return MacPowerFieldInfo::fromRawValue(name.toStdString());
}

// A half-open rectangle, as the pointer's hit tests take it.
bool holds(const Frame& rect, const QPointF& point) {
  return point.x() >= rect.x && point.x() < rect.maxX() && point.y() >= rect.y && point.y() < rect.maxY();
}

// What a handle says of its timer: its time, or what off means for it.
std::string handleValueText(MacPowerField field, const MacPowerSettingsDraft& state) {
  for (const auto& node : MacPowerTimeline::nodes(state)) {
    if (node.field != field) continue;
    if (node.seconds) return MacPowerText::duration(*node.seconds);
    break;
  }
  return MacPowerText::string(field == MacPowerField::screenSaver ? "Off" : "Manually only");
}

// Points `slot` at a handle it enters, and clears it when that handle, and
// not another, is left. Whether the slot changed.
bool pointAt(std::optional<MacPowerField>& slot, MacPowerField field, bool entered) {
  const auto before = slot;
  if (entered) {
    slot = field;
  } else if (slot == field) {
    slot.reset();
  }
  return slot != before;
}

}  // namespace

bool MacPowerSettingsViewModel::dragging() const { return animator_->drag.get().has_value(); }

void MacPowerSettingsViewModel::followSettings() {
  if (!timelineShown_) return;
  if (const auto& drag = animator_->drag.get(); drag && drag->base != settings_) ignoreGesture_ = true;
  animator_->synchronize(settings_, geometry().viewport(), reduceMotion_);
}

void MacPowerSettingsViewModel::setTimelineWidth(double width) {
  if (width == timelineWidth_) return;
  const double viewport = geometry().viewport();
  timelineWidth_ = width;
  if (timelineShown_ && geometry().viewport() != viewport) {
    // A drag measured on the old width is not carried over to the new one.
    if (dragging()) ignoreGesture_ = true;
    animator_->synchronize(settings_, geometry().viewport(), reduceMotion_);
  }
  Q_EMIT ticksChanged();
  Q_EMIT timelineChanged();
}

void MacPowerSettingsViewModel::setRightToLeft(bool rightToLeft) {
  if (rightToLeft_ == rightToLeft) return;
  rightToLeft_ = rightToLeft;
  Q_EMIT ticksChanged();
  Q_EMIT timelineChanged();
}

void MacPowerSettingsViewModel::appear() {
  timelineShown_ = true;
  animator_->synchronize(settings_, geometry().viewport(), reduceMotion_);
  Q_EMIT timelineChanged();
}

MacPowerSettingsDraft MacPowerSettingsViewModel::baseDraft() const {
  const auto& drag = animator_->drag.get();
  return drag ? drag->base : settings_;
}

double MacPowerSettingsViewModel::handlePosition(MacPowerField field) const {
  const auto& published = animator_->positions.get();
  if (const auto found = published.find(field); found != published.end()) return found->second;
  const auto rest = MacPowerTimeline::positions(baseDraft(), geometry().viewport());
  if (const auto found = rest.find(field); found != rest.end()) return found->second;
  return 0;
}

double MacPowerSettingsViewModel::lockPosition() const {
  const auto& published = animator_->positions.get();
  if (const auto found = published.find(MacPowerField::lock); found != published.end()) return found->second;
  const auto rest = MacPowerTimeline::positions(baseDraft(), geometry().viewport());
  if (const auto found = rest.find(MacPowerField::lock); found != rest.end()) return found->second;
  return geometry().timedWidth();
}

bool MacPowerSettingsViewModel::lockHovered() const {
  if (dragging() || applying_ || !lockMomentAvailable_) return false;
  const auto locksAt = shown().locksAt();
  if (!locksAt || *locksAt > MacPowerTimeline::maximum || !timelinePointer_) return false;
  return holds(geometry().lockHitRect(lockPosition()), *timelinePointer_);
}

std::vector<MacPowerSettingsViewModel::Handle> MacPowerSettingsViewModel::handles() const {
  const MacPowerTimelineGeometry layout = geometry();
  const MacPowerSettingsDraft state = shown();
  const auto& drag = animator_->drag.get();
  const bool lockIsHovered = lockHovered();
  std::vector<Handle> out;
  for (const auto& node : MacPowerTimeline::nodes(baseDraft())) {
    const MacPowerField field = node.field;
    if (!observedFields_.contains(field)) continue;
    Handle handle;
    handle.field = field;
    handle.order = static_cast<int>(out.size());
    handle.upper = field == MacPowerField::screenSaver;
    handle.dragging = drag && drag->field == field;
    const bool free = !drag || handle.dragging;
    handle.x = layout.drawnX(handlePosition(field));
    handle.y = handle.upper ? MacPowerTimelineGeometry::upperY : MacPowerTimelineGeometry::lowerY;
    handle.z = handle.dragging ? 2 : 1;
    handle.opacity = free ? 1 : 0.25;
    handle.enabled = !applying_ && editable(field);
    handle.takesPointer = handle.enabled && free;
    handle.highlighted = handle.dragging || (hovered_ == field && !lockIsHovered);
    handle.labelShown = free;
    handle.focusRing = keyboardFocus_ && focused_ == field;
    handle.title = MacPowerText::title(field);
    handle.valueText = handleValueText(field, state);
    handle.accessibilityValue = MacPowerText::setting(field, state);
    handle.help = lockIsHovered ? std::string() : handle.accessibilityValue;
    out.push_back(std::move(handle));
  }
  return out;
}

std::vector<MacPowerSettingsViewModel::TimelineTick> MacPowerSettingsViewModel::ticks() const {
  const MacPowerTimelineGeometry layout = geometry();
  const double timed = layout.timedWidth();
  std::vector<TimelineTick> out;
  for (const auto& tick : MacPowerTimelineCanvas::ticks(layout.scale(), timed, {0, timed}))
    out.push_back({tick.seconds, layout.drawnX(tick.x), false});
  out.push_back({std::numeric_limits<int64_t>::max(), layout.drawnX(layout.viewport()), true});
  return out;
}

std::string MacPowerSettingsViewModel::tickHelp(const TimelineTick& tick) const {
  return lockHovered() ? std::string() : tickHelpText(tick);
}

std::string MacPowerSettingsViewModel::tickHelpText(const TimelineTick& tick) {
  const std::string value = tick.never ? MacPowerText::string("Manually only")
                                       : AppText::formatted(MacPowerText::string("After %@"),
                                                            {MacPowerText::duration(tick.seconds)});
  // Joined in the default table, so that a language may order the two parts.
  return AppText::localized("%@ · %@", {MacPowerText::title(MacPowerField::displayOff), value});
}

void MacPowerSettingsViewModel::setTimelinePointer(std::optional<QPointF> point) {
  if (dragging()) point.reset();
  if (timelinePointer_ == point) return;
  timelinePointer_ = point;
  Q_EMIT timelineChanged();
}

void MacPowerSettingsViewModel::pointerOverTimeline(bool inside, double x, double y) {
  setTimelinePointer(inside ? std::optional<QPointF>(QPointF(x, y)) : std::nullopt);
}

void MacPowerSettingsViewModel::hoverHandle(MacPowerField field, bool inside) {
  if (pointAt(hovered_, field, inside)) Q_EMIT timelineChanged();
}

void MacPowerSettingsViewModel::hoverHandle(const QString& field, bool inside) {
  if (const auto parsed = fieldNamed(field)) hoverHandle(*parsed, inside);
}

void MacPowerSettingsViewModel::focusHandle(MacPowerField field, bool focused) {
  if (pointAt(focused_, field, focused)) Q_EMIT timelineChanged();
}

void MacPowerSettingsViewModel::focusHandle(const QString& field, bool focused) {
  if (const auto parsed = fieldNamed(field)) focusHandle(*parsed, focused);
}

void MacPowerSettingsViewModel::adjust(MacPowerField field, int direction) {
  if (dragging() || applying_ || !editable(field)) return;
  keyboardFocus_ = true;
  Q_EMIT timelineChanged();
  commit(MacPowerTimeline::stepped(settings_, field, direction));
}

bool MacPowerSettingsViewModel::handleKey(MacPowerField field, int key) {
  switch (key) {
    case Qt::Key_Left:
      adjust(field, rightToLeft_ ? +1 : -1);
      return true;
    case Qt::Key_Right:
      adjust(field, rightToLeft_ ? -1 : +1);
      return true;
    case Qt::Key_Escape:
      if (dragging()) {
        // The pointer still held is ignored until it lets go.
        ignoreGesture_ = true;
        animator_->cancel(settings_, reduceMotion_);
        Q_EMIT timelineChanged();
      }
      return true;
    default:
      return false;
  }
}

bool MacPowerSettingsViewModel::handleKey(const QString& field, int key) {
  const auto parsed = fieldNamed(field);
  return parsed ? handleKey(*parsed, key) : false;
}

void MacPowerSettingsViewModel::accessibilityStep(const QString& field, int direction) {
  const auto parsed = fieldNamed(field);
  if (parsed && (direction == 1 || direction == -1)) adjust(*parsed, direction);
}

void MacPowerSettingsViewModel::dragChanged(MacPowerField field, double translation) {
  if (ignoreGesture_ || applying_ || !editable(field)) return;
  if (!dragging()) {
    keyboardFocus_ = false;
    focused_ = field;
    animator_->begin(field, settings_, geometry().viewport(), reduceMotion_);
    // The pointer rests on a handle now, not on the lock.
    timelinePointer_.reset();
    Q_EMIT timelineChanged();
  }
  const auto& drag = animator_->drag.get();
  if (drag && drag->field == field) animator_->move(rightToLeft_ ? -translation : translation, reduceMotion_);
}

void MacPowerSettingsViewModel::dragEnded(MacPowerField field, double translation) {
  if (ignoreGesture_) {
    ignoreGesture_ = false;
    Q_EMIT timelineChanged();
    return;
  }
  const auto& drag = animator_->drag.get();
  if (drag && drag->field == field) {
    animator_->move(rightToLeft_ ? -translation : translation, reduceMotion_);
    const auto result = animator_->end(settings_, reduceMotion_);
    if (result) commit(*result);
  }
  ignoreGesture_ = false;
  Q_EMIT timelineChanged();
}

void MacPowerSettingsViewModel::dragCancelled(MacPowerField field) {
  const auto& drag = animator_->drag.get();
  if (!ignoreGesture_ && drag && drag->field == field) animator_->cancel(settings_, reduceMotion_);
  ignoreGesture_ = false;
  Q_EMIT timelineChanged();
}

void MacPowerSettingsViewModel::dragChanged(const QString& field, double translation) {
  if (const auto parsed = fieldNamed(field)) dragChanged(*parsed, translation);
}

void MacPowerSettingsViewModel::dragEnded(const QString& field, double translation) {
  if (const auto parsed = fieldNamed(field)) dragEnded(*parsed, translation);
}

void MacPowerSettingsViewModel::dragCancelled(const QString& field) {
  if (const auto parsed = fieldNamed(field)) dragCancelled(*parsed);
}

QVariantMap MacPowerSettingsViewModel::timelineValue() const {
  const MacPowerTimelineGeometry layout = geometry();
  const double timed = layout.timedWidth();
  QVariantMap handleMaps;
  for (const auto& h : handles()) {
    handleMaps.insert(fieldName(h.field),
                      QVariantMap{{"present", true},
                                  {"order", h.order},
                                  {"x", h.x},
                                  {"y", h.y},
                                  {"z", h.z},
                                  {"opacity", h.opacity},
                                  {"takesPointer", h.takesPointer},
                                  {"enabled", h.enabled},
                                  {"upper", h.upper},
                                  {"dragging", h.dragging},
                                  {"highlighted", h.highlighted},
                                  {"labelShown", h.labelShown},
                                  {"focusRing", h.focusRing},
                                  {"focused", focused_ == h.field},
                                  {"title", timelineText(h.title)},
                                  {"valueText", timelineText(h.valueText)},
                                  {"accessibilityValue", timelineText(h.accessibilityValue)},
                                  {"help", timelineText(h.help)}});
  }
  const bool lockIsHovered = lockHovered();
  const auto& drag = animator_->drag.get();
  return {{"width", layout.width},
          {"viewport", layout.viewport()},
          {"timedWidth", timed},
          {"railX", layout.drawnX(timed / 2)},
          {"gapFrom", layout.drawnX(timed)},
          {"gapTo", layout.drawnX(layout.viewport())},
          {"lockPosition", lockPosition()},
          {"lockHovered", lockIsHovered},
          {"lockZ", lockIsHovered ? 3.0 : 0.5},
          {"dragField", drag ? fieldName(drag->field) : QString()},
          {"handleHint", timelineText(MacPowerText::string("Drag to change the time, or use the arrow keys"))},
          {"handles", handleMaps}};
}

QVariantList MacPowerSettingsViewModel::ticksValue() const {
  QVariantList out;
  for (const auto& tick : ticks())
    out.push_back(QVariantMap{{"seconds", static_cast<qlonglong>(tick.seconds)},
                              {"x", tick.x},
                              {"never", tick.never},
                              {"help", timelineText(tickHelpText(tick))}});
  return out;
}

QStringList MacPowerSettingsViewModel::handleFields() const {
  QStringList out;
  for (const MacPowerField field : MacPowerFieldInfo::sliders)
    if (observedFields_.contains(field)) out.push_back(fieldName(field));
  return out;
}

}  // namespace tw
