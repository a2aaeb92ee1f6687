#include "app/displays/views/display_layout_actions.hpp"

#include <qcoro/qcorotask.h>

#include <QQuickItem>
#include <QTextBoundaryFinder>

#include "app/qml/editor_palette.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "bundle/app_text.hpp"
#include "connection_menu/display_connection_activity.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"

namespace tw {
namespace {

// The save of one press of Apply. It holds the model weakly: a model gone
// before the save returns reports nothing.
QCoro::Task<> applyLayout(QPointer<QuorvaneModel> model, std::function<void(std::string)> onError) {
  if (!model) co_return;
  const ControlContext context;
  co_await model->save(context);
  if (!model) co_return;
  // Whatever set the error, the row reports it once, right after the save.
  const std::optional<std::string> error = model->error.get();
  if (error && onError) onError(DisplayLayoutActions::errorLine(*error));
}

}  // namespace

DisplayLayoutActions::State DisplayLayoutActions::state() const {
  const ControlContext context{};
  const bool held = model.editingLocked(context) || settings.isBusy() || model.showsLayoutRestoreProgress() ||
                    settings.blocksLayout();
  const bool connecting = connectionActivity.busy() || model.connectionPresentationActive();
  State state;
  state.spinner = model.showsLayoutProgress();
  state.revertEnabled = !held && !connecting && model.dirty.get();
  state.applyEnabled = !previewOnly && !held && !connecting && model.observedReliable && model.dirty.get() &&
                       !model.screens.get().empty();
  state.connectionEnabled = !previewOnly && !held;
  state.applyTitle = AppText::message(model.layoutApplyTitle());
  return state;
}

void DisplayLayoutActions::revert() const { model.resetDraft(ControlContext{}); }

void DisplayLayoutActions::apply() const {
  if (!state().applyEnabled) return;
  applyLayout(QPointer<QuorvaneModel>(&model), onError);
}

std::string DisplayLayoutActions::errorLine(const std::string& message) {
  const QString text = QString::fromStdString(AppText::message(message));
  const QString line = text.left(text.indexOf(QLatin1Char('\n')));
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
  int counted = 0;
  qsizetype end = line.size();
  while (graphemes.toNextBoundary() >= 0) {
    if (++counted == errorLength) {
      end = graphemes.position();
      break;
    }
  }
  return line.left(end).toStdString();
}

Expected<std::unique_ptr<QQuickItem>> DisplayLayoutActions::make(
    QmlViewLoader& loader, bool dark, DisplayConnectionMenuButton::Environment environment) const {
  auto* shown = new DisplayLayoutActionsModel(*this);
  std::unique_ptr<QObject> owned(shown);
  auto made = loader.make("DisplayLayoutActions", {{"actions", QVariant::fromValue<QObject*>(shown)},
                                                   {"editorPalette", QVariant::fromValue(&loader.palette(dark))}});
  if (!made) return made;
  owned.release()->setParent(made->get());
  QuorvaneModel& central = model;
  DisplayConnectionMenuButton button{.enabled = shown->state().connectionEnabled,
                                     .onChange = [&central] { central.connectionMenuChanged(); }};
  auto buttonItem = button.make(loader, std::move(environment));
  if (!buttonItem) return Unexpected{buttonItem.error()};
  QQuickItem* slot = (*made)->findChild<QQuickItem*>(QStringLiteral("connectionSlot"));
  buttonItem->get()->setParentItem(slot ? slot : made->get());
  // The slot's item owns the button from here on.
  buttonItem->get()->setParent(slot ? static_cast<QObject*>(slot) : made->get());
  shown->setConnectionButton(buttonItem->release());
  return made;
}

DisplayLayoutActionsModel::DisplayLayoutActionsModel(DisplayLayoutActions actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)), state_(actions_.state()) {
  QuorvaneModel& model = actions_.model;
  for (auto signal : {&QuorvaneModel::busyChanged, &QuorvaneModel::dirtyChanged, &QuorvaneModel::screensChanged,
                      &QuorvaneModel::isRestoringLayoutChanged, &QuorvaneModel::applyPreviewScreensChanged,
                      &QuorvaneModel::connectionPreviewScreensChanged, &QuorvaneModel::autoRestorePendingChanged,
                      &QuorvaneModel::latestObservedScreensChanged, &QuorvaneModel::routingActiveChanged,
                      &QuorvaneModel::routingPendingChanged, &QuorvaneModel::errorChanged}) {
    connect(&model, signal, this, &DisplayLayoutActionsModel::refresh);
  }
  DisplaySettingsModel& settings = actions_.settings;
  for (auto signal : {&DisplaySettingsModel::isBusyChanged, &DisplaySettingsModel::inventoriesChanged,
                      &DisplaySettingsModel::observedInventoriesChanged, &DisplaySettingsModel::roleDraftsChanged,
                      &DisplaySettingsModel::noticeChanged, &DisplaySettingsModel::previewDeadlineChanged,
                      &DisplaySettingsModel::isRecoveringChanged}) {
    connect(&settings, signal, this, &DisplayLayoutActionsModel::refresh);
  }
  connect(&actions_.connectionActivity, &DisplayConnectionActivity::phaseChanged, this,
          &DisplayLayoutActionsModel::refresh);
}

QString DisplayLayoutActionsModel::revertTitle() const { return QString::fromStdString(AppText::string("Revert")); }

void DisplayLayoutActionsModel::setConnectionButton(QQuickItem* button) {
  button_ = button;
  refresh();
}

void DisplayLayoutActionsModel::revert() {
  if (state_.revertEnabled) actions_.revert();
}

void DisplayLayoutActionsModel::apply() { actions_.apply(); }

void DisplayLayoutActionsModel::refresh() {
  const DisplayLayoutActions::State state = actions_.state();
  if (button_) button_->setProperty("allowed", state.connectionEnabled);
  if (state == state_) return;
  state_ = state;
  Q_EMIT changed();
}

}  // namespace tw

#include "moc_display_layout_actions.cpp"
