#include "app/displays/views/display_settings_panel_state.hpp"

#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <chrono>
#include <utility>

#include "app/displays/views/display_layout_actions.hpp"
#include "app/displays/views/display_settings_presentation.hpp"
#include "app/displays/views/identity_pairing_message.hpp"
#include "bundle/app_text.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

// The models' own work, started for the panel; each does nothing once its
// model is gone.
QCoro::Task<> applySettingsOf(QPointer<DisplaySettingsModel> settings, bool includeSizeChanges) {
  if (!settings) co_return;
  auto applying = settings->applyImmediately(includeSizeChanges);
  co_await applying;
}

QCoro::Task<> saveNamesOf(QPointer<QuorvaneModel> model, std::optional<DisplaySettingsPanel::Names> baseNames) {
  if (!model) co_return;
  auto saving = model->saveNames(std::move(baseNames), ControlContext{});
  co_await saving;
}

QCoro::Task<> pairDisplaysOf(QPointer<QuorvaneModel> model, Screen remembered, Screen other) {
  if (!model) co_return;
  auto pairing = model->pairRememberedDisplay(std::move(remembered), std::move(other), ControlContext{});
  co_await pairing;
}

DisplaySettingsPanel::Tasks completedTasks(DisplaySettingsPanel::Tasks tasks, QuorvaneModel& model,
                                           DisplaySettingsModel& settings) {
  if (!tasks.applyImmediately) {
    tasks.applyImmediately = [settings = QPointer<DisplaySettingsModel>(&settings)](bool includeSizeChanges) {
      return applySettingsOf(settings, includeSizeChanges);
    };
  }
  if (!tasks.saveNames) {
    tasks.saveNames = [model = QPointer<QuorvaneModel>(&model)](std::optional<DisplaySettingsPanel::Names> base) {
      return saveNamesOf(model, std::move(base));
    };
  }
  if (!tasks.pairRememberedDisplay) {
    tasks.pairRememberedDisplay = [model = QPointer<QuorvaneModel>(&model)](Screen remembered, Screen other) {
      return pairDisplaysOf(model, std::move(remembered), std::move(other));
    };
  }
  return tasks;
}

QString panelText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

DisplaySettingsPanelState::DisplaySettingsPanelState(DisplaySettingsPanel panel, QmlViewLoader& loader, bool dark)
    : panel_(std::move(panel)),
      model_(&panel_.model),
      settings_(&panel_.settings),
      loader_(loader),
      dark_(dark),
      lastNameSaveError_(panel_.model.nameSaveError.get()),
      lastRecovering_(panel_.settings.isRecovering()) {
  panel_.tasks = completedTasks(std::move(panel_.tasks), panel_.model, panel_.settings);
}

DisplaySettingsPanelState::~DisplaySettingsPanelState() {
  // A commit still waiting lets go of the clock now; going away while shown
  // is leaving the editor.
  cancelKeyboardCommit();
  if (shown_ && settings_) settings_->resetDraft();
}

Expected<void> DisplaySettingsPanelState::attach(QQuickItem& item) {
  item_ = &item;
  // Every published change of either model redraws the panel once.
  connect(&panel_.model, &QuorvaneModel::willChange, this, &DisplaySettingsPanelState::scheduleEvaluation);
  connect(&panel_.settings, &DisplaySettingsModel::willChange, this, &DisplaySettingsPanelState::scheduleEvaluation);
  // The two observers hear changes only, not the value the panel came with.
  connect(&panel_.model, &QuorvaneModel::nameSaveErrorChanged, this, [this] {
    if (!model_) return;
    const auto now = model_->nameSaveError.get();
    if (now == lastNameSaveError_) return;
    lastNameSaveError_ = now;
    if (now) setPresentedError(DisplayLayoutActions::errorLine(*now));
  });
  connect(&panel_.settings, &DisplaySettingsModel::isRecoveringChanged, this, [this] {
    if (!settings_) return;
    const bool now = settings_->isRecovering();
    if (now == lastRecovering_) return;
    lastRecovering_ = now;
    if (now && settings_->error()) setPresentedError(DisplayLayoutActions::errorLine(*settings_->error()));
  });
  connect(&item, &QQuickItem::windowChanged, this, &DisplaySettingsPanelState::followWindow);
  connect(&item, &QQuickItem::visibleChanged, this, &DisplaySettingsPanelState::updateShown);
  followWindow(item.window());
  return evaluate();
}

QVariantMap DisplaySettingsPanelState::labels() {
  return {{"errorTitle", panelText(AppText::string("Couldn’t change settings."))},
          {"ok", panelText(AppText::string("OK"))},
          {"confirmTitle", panelText(AppText::string("Link as the same monitor?"))},
          {"cancel", panelText(AppText::string("Cancel"))},
          {"confirm", panelText(AppText::string("Link Displays"))}};
}

void DisplaySettingsPanelState::setHost(std::optional<DisplayPreviewHost> host) {
  host_ = std::move(host);
  scheduleEvaluation();
}

void DisplaySettingsPanelState::setPresentedError(std::optional<std::string> message) {
  presentedError_ = std::move(message);
  Q_EMIT changed();
}

void DisplaySettingsPanelState::setErrorShown(bool shown) {
  if (shown || !presentedError_) return;
  setPresentedError(std::nullopt);
}

QString DisplaySettingsPanelState::errorMessage() const { return panelText(presentedError_.value_or("")); }

void DisplaySettingsPanelState::setConfirming(bool shown) {
  if (shown || !pairingCandidate_) return;
  pairingCandidate_.reset();
  Q_EMIT changed();
}

QString DisplaySettingsPanelState::confirmationMessage() const {
  const auto current = screen(selected_);
  if (!pairingCandidate_ || !current || !model_) return {};
  return panelText(IdentityPairingMessage{model_->displayTitle(*pairingCandidate_, /*compact=*/false),
                                          AppText::macName(pairingCandidate_->macName),
                                          model_->displayTitle(*current, /*compact=*/false),
                                          AppText::macName(current->macName), !current->isConnected()}
                       .body());
}

void DisplaySettingsPanelState::linkDisplays() {
  if (!pairingCandidate_) return;
  const Screen candidate = *pairingCandidate_;
  setConfirming(false);
  const auto current = screen(selected_);
  if (!current) return;
  pairAndReport(QPointer<DisplaySettingsPanelState>(this), candidate, *current);
}

std::optional<Screen> DisplaySettingsPanelState::screen(const std::optional<std::string>& id) const {
  if (!id || !model_) return std::nullopt;
  const auto& screens = model_->screens.get();
  const auto found = std::find_if(screens.begin(), screens.end(), [&](const Screen& s) { return s.id() == *id; });
  if (found == screens.end()) return std::nullopt;
  return *found;
}

void DisplaySettingsPanelState::scheduleEvaluation() {
  if (evaluationQueued_) return;
  evaluationQueued_ = true;
  QMetaObject::invokeMethod(
      this, [this] { static_cast<void>(evaluate()); }, Qt::QueuedConnection);
}

Expected<void> DisplaySettingsPanelState::evaluate() {
  evaluationQueued_ = false;
  if (!model_ || !settings_ || !item_) return {};
  // Read once: every callback of this evaluation acts on this display.
  const std::optional<std::string> selected = model_->selection.get();
  DisplaySettingsPresentation shown = presentation(*settings_, model_, selected, *model_->environment().clock);
  shown.sampleFontSize = DisplaySettingsPanel::samplePointSize(*settings_, selected, host_);
  DisplaySettingsView view = makeView(selected, std::move(shown));

  if (viewItem_ && selected == selected_) {
    view_ = std::move(view);
    view_.update(*viewItem_);
    Q_EMIT changed();
    return {};
  }
  // Another display gets a settings view of its own, whose rename state
  // starts anew.
  auto made = view.make(loader_, dark_);
  if (!made) return Unexpected{made.error()};
  QQuickItem* replaced = viewItem_;
  viewItem_ = made->release();
  viewItem_->setParent(this);
  if (auto* slot = item_->findChild<QQuickItem*>(QStringLiteral("settingsSlot"))) {
    QQuickItem* placed = viewItem_;
    placed->setParentItem(slot);
    placed->setWidth(slot->width());
    connect(slot, &QQuickItem::widthChanged, placed, [placed, slot] { placed->setWidth(slot->width()); });
  }
  delete replaced;
  selected_ = selected;
  view_ = std::move(view);
  Q_EMIT changed();
  return {};
}

DisplaySettingsView DisplaySettingsPanelState::makeView(const std::optional<std::string>& selected,
                                                        DisplaySettingsPresentation presentation) {
  const QPointer<DisplaySettingsPanelState> self(this);
  const DisplaySettingsPanel::Names base = model_->baselineAliases;
  DisplaySettingsView view;
  view.presentation = std::move(presentation);
  view.windowWidthResizing = panel_.windowWidthResizing;
  view.rotationControl = panel_.rotationControl;

  view.onSelectDisplay = [self](const std::string& id) {
    if (!self || !self->model_) return;
    self->model_->showInspector = false;
    self->model_->selection = id;
  };
  view.onRename = [self, selected, base](const std::string& name) {
    if (!self) return;
    self->discardPendingSlider();
    const auto screen = self->screen(selected);
    if (!screen || !self->model_) return;
    self->model_->rename(*screen, name, ControlContext{});
    static_cast<void>(self->panel_.tasks.saveNames(base));
  };
  view.onResetName = [self, selected] {
    if (!self) return;
    self->discardPendingSlider();
    const auto screen = self->screen(selected);
    if (!screen || !self->model_) return;
    self->model_->resetName(*screen, ControlContext{});
    static_cast<void>(self->panel_.tasks.saveNames(std::nullopt));
  };
  view.onRole = [self, selected](const std::string& role) {
    if (!self || !self->settings_) return;
    self->discardPendingSlider();
    self->settings_->selectRole(role, selected);
    self->applyImmediately(/*includeSizeChanges=*/false);
  };
  view.onIndividual = [self, selected](bool individual) {
    if (!self || !self->settings_) return;
    self->discardPendingSlider();
    self->settings_->setIndividual(individual, selected);
    // A display sized on its own keeps the others' sizes; one that joins
    // the shared size again takes it.
    self->applyImmediately(/*includeSizeChanges=*/!individual);
  };
  view.onSlider = [self, selected](double stop) {
    if (!self || !self->settings_) return;
    self->cancelKeyboardCommit();
    self->settings_->setSlider(stop, selected);
  };
  view.onSliderBegin = [self, selected] {
    if (!self || !self->settings_) return;
    self->cancelKeyboardCommit();
    self->settings_->beginSliderPresentation(selected);
  };
  view.onSliderPresentation = [self](double position) {
    if (self && self->model_) self->model_->previewSliderPosition(position);
  };
  view.onSliderCommit = [self] {
    if (self) self->applyImmediately(/*includeSizeChanges=*/true);
  };
  view.onSliderDiscreteCommit = [self] {
    if (self) self->scheduleSliderApply();
  };
  view.onSliderCancel = [self] {
    if (self) self->cancelKeyboardCommitAndReset();
  };
  view.onPairIdentity = [self](const std::string& id) {
    if (!self) return;
    self->pairingCandidate_ = self->screen(id);
    Q_EMIT self->changed();
  };
  return view;
}

void DisplaySettingsPanelState::applyImmediately(bool includeSizeChanges) {
  cancelKeyboardCommit();
  applyAndReport(QPointer<DisplaySettingsPanelState>(this), includeSizeChanges);
}

void DisplaySettingsPanelState::scheduleSliderApply() {
  if (keyboardCommitTask_) keyboardCommitTask_->cancel();
  const platform::CancellationToken token;
  keyboardCommitTask_ = token;
  keyboardCommit(QPointer<DisplaySettingsPanelState>(this), token);
}

void DisplaySettingsPanelState::discardPendingSlider() {
  if (!keyboardCommitTask_) return;
  cancelKeyboardCommit();
  if (settings_) settings_->resetDraft();
}

void DisplaySettingsPanelState::cancelKeyboardCommit() {
  if (keyboardCommitTask_) keyboardCommitTask_->cancel();
  keyboardCommitTask_.reset();
}

void DisplaySettingsPanelState::cancelKeyboardCommitAndReset() {
  cancelKeyboardCommit();
  if (settings_) settings_->resetDraft();
}

void DisplaySettingsPanelState::reportError() {
  if (!settings_ || !settings_->error()) return;
  setPresentedError(DisplayLayoutActions::errorLine(*settings_->error()));
}

void DisplaySettingsPanelState::followWindow(QQuickWindow* window) {
  if (window_ != window) {
    disconnect(windowVisibility_);
    window_ = window;
    if (window) windowVisibility_ = connect(window, &QWindow::visibleChanged, this, &DisplaySettingsPanelState::updateShown);
  }
  updateShown();
}

// Leaving the editor, by its window closing or the panel leaving it, drops
// a keyboard step still waiting together with the draft.
void DisplaySettingsPanelState::updateShown() {
  const bool now = window_ && window_->isVisible() && item_ && item_->isVisible();
  if (shown_ && !now) cancelKeyboardCommitAndReset();
  shown_ = now;
}

QCoro::Task<> DisplaySettingsPanelState::applyAndReport(QPointer<DisplaySettingsPanelState> self,
                                                        bool includeSizeChanges) {
  if (!self) co_return;
  auto applying = self->panel_.tasks.applyImmediately(includeSizeChanges);
  co_await applying;
  if (self) self->reportError();
}

QCoro::Task<> DisplaySettingsPanelState::keyboardCommit(QPointer<DisplaySettingsPanelState> self,
                                                        platform::CancellationToken token) {
  if (!self || !self->model_) co_return;
  const platform::Clock& clock = *self->model_->environment().clock;
  const bool slept = co_await platform::ClockSleep::forDuration(
      clock, std::chrono::nanoseconds(DisplaySettingsPanel::keyboardCommitDelayNanoseconds), token);
  // Cancelled while asleep, or by the time it woke.
  if (!slept || token.isCancelled() || !self) co_return;
  self->keyboardCommitTask_.reset();
  auto applying = self->panel_.tasks.applyImmediately(/*includeSizeChanges=*/true);
  co_await applying;
  if (self) self->reportError();
}

QCoro::Task<> DisplaySettingsPanelState::pairAndReport(QPointer<DisplaySettingsPanelState> self, Screen candidate,
                                                       Screen selected) {
  if (!self) co_return;
  auto pairing = self->panel_.tasks.pairRememberedDisplay(std::move(candidate), std::move(selected));
  co_await pairing;
  if (!self || !self->model_) co_return;
  if (const auto& error = self->model_->error.get()) self->setPresentedError(AppText::message(*error));
}

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_display_settings_panel_state.cpp"
