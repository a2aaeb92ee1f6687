#include "app/displays/views/display_settings_view_state.hpp"

#include <QQuickItem>
#include <QVariantList>
#include <algorithm>
#include <utility>

#include "base/blank_text.hpp"
#include "bundle/app_text.hpp"

namespace tw {
namespace {

QString viewText(const std::string& text) { return QString::fromStdString(text); }

QVariantList choiceEntries(const std::vector<DisplaySettingsPresentation::DisplayChoice>& choices) {
  QVariantList list;
  for (const auto& choice : choices) {
    list.append(QVariantMap{{"id", viewText(choice.id)}, {"title", viewText(choice.title)}, {"selected", choice.selected}});
  }
  return list;
}

QVariantMap presentationEntries(const DisplaySettingsPresentation& p) {
  QVariantList roles;
  for (const auto& role : p.roles) {
    roles.append(QVariantMap{{"id", viewText(role.id)},
                             {"title", viewText(role.title)},
                             {"selected", role.selected},
                             {"enabled", role.enabled}});
  }
  return {
      {"editableDisplayName", p.editableDisplayName ? QVariant(viewText(*p.editableDisplayName)) : QVariant()},
      {"displayName", viewText(p.displayName)},
      {"hasCustomName", p.hasCustomName},
      {"canEditName", p.canEditName},
      {"displayChoices", choiceEntries(p.displayChoices)},
      {"pairingChoices", choiceEntries(p.pairingChoices)},
      {"canPairIdentity", p.canPairIdentity},
      {"showDisplaySwitcher", p.showDisplaySwitcher},
      {"roleTitle", viewText(p.roleTitle)},
      {"roles", roles},
      {"sliderValue", p.sliderValue},
      {"sliderMaximum", p.sliderMaximum},
      {"sliderEnabled", p.sliderEnabled},
      {"sampleFontSize", p.sampleFontSize},
      {"sizeLabel", viewText(p.sizeLabel)},
      {"individual", p.individual},
      {"individualEnabled", p.individualEnabled},
      {"available", p.available},
      {"loading", p.loading},
      {"canChange", p.canChange},
      {"restriction", p.restriction ? QVariant(viewText(*p.restriction)) : QVariant()},
      {"pendingSeconds", p.pendingSeconds ? QVariant(qlonglong(*p.pendingSeconds)) : QVariant()},
  };
}

// Callbacks the host left empty do nothing.
template <class... Parameters, class... Given>
void callIfSet(const std::function<void(Parameters...)>& callback, Given&&... given) {
  if (callback) callback(std::forward<Given>(given)...);
}

}  // namespace

DisplaySettingsViewState::DisplaySettingsViewState(DisplaySettingsView view, QObject* parent)
    : QObject(parent), view_(std::move(view)), presentationValue_(presentationEntries(view_.presentation)) {}

// The slider stops its motion when it leaves its window, which it must do
// while it is whole: before it is destroyed, not from its own destructor.
DisplaySettingsViewState::~DisplaySettingsViewState() {
  if (slider_) slider_->setParentItem(nullptr);
}

void DisplaySettingsViewState::update(DisplaySettingsView view) {
  const bool renamed = view.presentation.displayName != view_.presentation.displayName;
  view_ = std::move(view);
  presentationValue_ = presentationEntries(view_.presentation);
  // An open field that does not hold the focus closes when the display's
  // name changed under it; a focused one keeps what it began with.
  if (renamed && !nameFocused_) setEditingName(false);
  showSlider();
  Q_EMIT presentationChanged();
}

void DisplaySettingsViewState::attachSlider(QQuickItem* slider) {
  slider_ = slider;
  if (!slider) return;
  connect(slider, SIGNAL(valueWritten(double)), this, SLOT(sliderWritten(double)));
  connect(slider, SIGNAL(begin()), this, SLOT(sliderBegan()));
  connect(slider, SIGNAL(presentation(double)), this, SLOT(sliderPresented(double)));
  connect(slider, SIGNAL(commit()), this, SLOT(sliderCommitted()));
  connect(slider, SIGNAL(discreteCommit()), this, SLOT(sliderDiscreteCommitted()));
  connect(slider, SIGNAL(cancel()), this, SLOT(sliderCancelled()));
  showSlider();
}

// The slider always shows the presentation's stop: a stop it wrote that the
// model did not take goes back with the next update.
void DisplaySettingsViewState::showSlider() {
  if (!slider_) return;
  const auto& p = view_.presentation;
  slider_->setProperty("maximum", p.sliderMaximum);
  slider_->setProperty("value", p.sliderValue);
  slider_->setProperty("fontPointSize", p.sampleFontSize);
  slider_->setProperty("accessibilityValue", viewText(p.sizeLabel));
  slider_->setEnabled(p.sliderEnabled && changesOpen());
}

QVariantMap DisplaySettingsViewState::labels() {
  QVariantMap words;
  for (const char* key : {"Display name", "Click to rename", "Rename", "Restore Original Name",
                          "Link Previous Display…", "Use as", "Display role", "Set size separately",
                          "Adjust this display’s text size on its own."}) {
    words.insert(QString::fromUtf8(key), viewText(AppText::string(key)));
  }
  return words;
}

QString DisplaySettingsViewState::renameLabel() const {
  return viewText(AppText::format("Rename %@", {view_.presentation.displayName}));
}

bool DisplaySettingsViewState::changesOpen() const {
  const auto& p = view_.presentation;
  return p.available && p.canChange && !p.loading && !p.pendingSeconds;
}

QString DisplaySettingsViewState::roleSelection() const {
  const auto& roles = view_.presentation.roles;
  const auto selected =
      std::find_if(roles.begin(), roles.end(), [](const DisplaySettingsPresentation::Role& role) { return role.selected; });
  return selected == roles.end() ? QString() : viewText(selected->id);
}

void DisplaySettingsViewState::setDraftName(const QString& text) {
  std::string draft = text.toStdString();
  if (draft == draftName_) return;
  draftName_ = std::move(draft);
  Q_EMIT draftNameChanged();
}

void DisplaySettingsViewState::setNameFocused(bool focused) {
  if (focused == nameFocused_) return;
  writeNameFocused(focused);
  if (!focused && editingName_) finishNameEditing();
}

void DisplaySettingsViewState::focusUnavailable() {
  if (editingName_) writeNameFocused(false);
}

void DisplaySettingsViewState::writeNameFocused(bool focused) {
  if (focused == nameFocused_) return;
  nameFocused_ = focused;
  Q_EMIT nameFocusedChanged();
}

void DisplaySettingsViewState::setEditingName(bool editing) {
  if (editing == editingName_) return;
  editingName_ = editing;
  Q_EMIT editingNameChanged();
}

void DisplaySettingsViewState::beginNameEditing() {
  const auto& p = view_.presentation;
  if (!p.canEditName) return;
  setDraftName(viewText(p.displayName));
  // The rename goes where, and is compared with what, was current now: a
  // presentation that changes while the field is open changes neither.
  nameCommit_ = [onRename = view_.onRename, shown = p.displayName,
                 stored = p.editableDisplayName.value_or(p.displayName)](const std::string& text) {
    callIfSet(onRename, text == shown ? stored : text);
  };
  setEditingName(true);
  writeNameFocused(true);
}

void DisplaySettingsViewState::finishNameEditing() {
  if (!editingName_) return;
  // Editing ends before the focus goes, so the focus loss commits nothing more.
  setEditingName(false);
  writeNameFocused(false);
  auto commit = std::exchange(nameCommit_, nullptr);
  if (!commit) commit = [onRename = view_.onRename](const std::string& text) { callIfSet(onRename, text); };
  commit(trimmedText(draftName_));
}

void DisplaySettingsViewState::cancelNameEditing() {
  if (!editingName_) return;
  setEditingName(false);
  writeNameFocused(false);
}

void DisplaySettingsViewState::restoreOriginalName() {
  const auto& p = view_.presentation;
  if (!p.canEditName || !p.hasCustomName) return;
  setEditingName(false);
  writeNameFocused(false);
  callIfSet(view_.onResetName);
}

void DisplaySettingsViewState::pairIdentity(const QString& id) {
  const auto& p = view_.presentation;
  const std::string wanted = id.toStdString();
  const bool offered = std::any_of(p.pairingChoices.begin(), p.pairingChoices.end(),
                                   [&](const auto& choice) { return choice.id == wanted; });
  if (!p.canPairIdentity || !offered) return;
  callIfSet(view_.onPairIdentity, wanted);
}

void DisplaySettingsViewState::selectDisplay(const QString& id) {
  if (!view_.presentation.showDisplaySwitcher) return;
  callIfSet(view_.onSelectDisplay, id.toStdString());
}

void DisplaySettingsViewState::chooseRole(const QString& id) {
  const auto& roles = view_.presentation.roles;
  const std::string wanted = id.toStdString();
  const auto role = std::find_if(roles.begin(), roles.end(), [&](const auto& r) { return r.id == wanted; });
  if (!changesOpen() || role == roles.end() || !role->enabled || id == roleSelection()) return;
  callIfSet(view_.onRole, wanted);
}

void DisplaySettingsViewState::setIndividual(bool on) {
  if (!changesOpen() || !view_.presentation.individualEnabled || on == view_.presentation.individual) return;
  callIfSet(view_.onIndividual, on);
}

void DisplaySettingsViewState::sliderWritten(double stop) { callIfSet(view_.onSlider, stop); }
void DisplaySettingsViewState::sliderBegan() { callIfSet(view_.onSliderBegin); }
void DisplaySettingsViewState::sliderPresented(double position) { callIfSet(view_.onSliderPresentation, position); }
void DisplaySettingsViewState::sliderCommitted() { callIfSet(view_.onSliderCommit); }
void DisplaySettingsViewState::sliderDiscreteCommitted() { callIfSet(view_.onSliderDiscreteCommit); }
void DisplaySettingsViewState::sliderCancelled() { callIfSet(view_.onSliderCancel); }

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_display_settings_view_state.cpp"
