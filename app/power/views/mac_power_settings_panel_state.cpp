#include "app/power/views/mac_power_settings_panel_state.hpp"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>

#include "app/permissions/app_permission.hpp"
#include "app/power/mac_power_settings_model.hpp"
#include "app/power/mac_power_text.hpp"
#include "app/permissions/permission_text.hpp"
#include "app/power/mac_power_host_editor.hpp"
#include "bundle/app_text.hpp"
#include "controller/model/quorvane_model.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

QString panelText(const std::string& text) { return QString::fromStdString(text); }

// The editor goes after the current event: the view that reported the
// edit that replaced it may still be on the stack.
void releaseHostEditor(MacPowerHostEditor* editor) {
  if (editor) editor->deleteLater();
}

std::vector<std::string> panelSourceIDs(const MacPowerSnapshot& snapshot) {
  std::vector<std::string> out;
  for (const MacPowerSource& each : snapshot.sources) out.push_back(each.id);
  return out;
}

}  // namespace

MacPowerSettingsPanelState::MacPowerSettingsPanelState(MacPowerSettingsModel& model, QuorvaneModel& displayModel,
                                                       Environment environment, QObject* parent)
    : QObject(parent),
      model_(&model),
      displayModel_(&displayModel),
      environment_(std::move(environment)),
      editor_(nullptr, &releaseHostEditor) {
  // The reactions to the selected Mac start from what it is now.
  if (const auto host = selectedHost()) {
    lastAddress_ = host->address;
    if (host->snapshot) lastSources_ = panelSourceIDs(*host->snapshot);
  }
  for (auto signal : {&MacPowerSettingsModel::hostsChanged, &MacPowerSettingsModel::isBusyChanged,
                      &MacPowerSettingsModel::errorChanged, &MacPowerSettingsModel::menuBarIconVisibleChanged,
                      &MacPowerSettingsModel::loginStatusChanged, &MacPowerSettingsModel::loginChangingChanged,
                      &MacPowerSettingsModel::controllerAllowedChanged}) {
    connect(&model, signal, this, [this] { followModels(); });
  }
  connect(&displayModel, &QuorvaneModel::selectionChanged, this, [this] { followModels(); });
  connect(&displayModel, &QuorvaneModel::screensChanged, this, [this] { followModels(); });
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) refreshIfVisible();
    });
  }
  placeEditor();
  tick(QPointer<MacPowerSettingsPanelState>(this), environment_.clock, ticks_);
}

MacPowerSettingsPanelState::~MacPowerSettingsPanelState() { ticks_.cancel(); }

QCoro::Task<> MacPowerSettingsPanelState::tick(QPointer<MacPowerSettingsPanelState> self,
                                               const platform::Clock* clock, platform::CancellationToken token) {
  for (;;) {
    const bool slept = co_await platform::ClockSleep::forDuration(*clock, refreshInterval, token);
    if (!slept || !self) co_return;
    self->refreshIfVisible();
  }
}

void MacPowerSettingsPanelState::refreshIfVisible() {
  if (visible_ && model_) model_->refresh();
}

// ---- On and off screen ----

void MacPowerSettingsPanelState::follow(QQuickItem* page) {
  page_ = page;
  connect(page, &QQuickItem::visibleChanged, this, [this] { setOnScreen(pageOnScreen()); });
  connect(page, &QQuickItem::windowChanged, this, [this] {
    followPageWindow();
    setOnScreen(pageOnScreen());
  });
  followPageWindow();
  setOnScreen(pageOnScreen());
}

bool MacPowerSettingsPanelState::pageOnScreen() const {
  return page_ && page_->isVisible() && page_->window() && page_->window()->isVisible();
}

void MacPowerSettingsPanelState::followPageWindow() {
  disconnect(windowVisibility_);
  if (!page_ || !page_->window()) return;
  windowVisibility_ =
      connect(page_->window(), &QWindow::visibleChanged, this, [this] { setOnScreen(pageOnScreen()); });
}

void MacPowerSettingsPanelState::setOnScreen(bool onScreen) {
  if (onScreen == visible_) return;
  visible_ = onScreen;
  if (!onScreen) return;
  // As a task of its own, after whatever put the page on screen.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (!model_) return;
        model_->refresh();
        if (!model_) return;
        selectSource();
        placeEditor();
        Q_EMIT changed();
      },
      Qt::QueuedConnection);
}

// ---- The selected Mac and its power source ----

std::optional<MacPowerHost> MacPowerSettingsPanelState::selectedHost() const {
  if (!model_ || !displayModel_) return std::nullopt;
  return model_->host(displayModel_->selection.get());
}

void MacPowerSettingsPanelState::selectSource() {
  const auto host = selectedHost();
  if (!host || !host->snapshot) return;
  const auto& sources = host->snapshot->sources;
  if (sources.empty()) {
    source_ = "ac";
    return;
  }
  const bool listed =
      std::any_of(sources.begin(), sources.end(), [&](const MacPowerSource& each) { return each.id == source_; });
  if (!listed) source_ = sources.front().id;
}

void MacPowerSettingsPanelState::chooseSource(const std::string& identifier) {
  QMetaObject::invokeMethod(
      this,
      [this, identifier] {
        if (source_ == identifier) return;
        source_ = identifier;
        placeEditor();
        Q_EMIT changed();
      },
      Qt::QueuedConnection);
}

void MacPowerSettingsPanelState::followModels() {
  const auto host = selectedHost();
  const std::optional<std::string> address = host ? std::optional(host->address) : std::nullopt;
  const std::optional<std::vector<std::string>> sources =
      host && host->snapshot ? std::optional(panelSourceIDs(*host->snapshot)) : std::nullopt;
  const bool moved = address != lastAddress_;
  const bool listed = sources != lastSources_;
  lastAddress_ = address;
  lastSources_ = sources;
  if (moved || listed) selectSource();
  placeEditor();
  Q_EMIT changed();
}

void MacPowerSettingsPanelState::placeEditor() {
  const auto host = selectedHost();
  const bool wanted = host && host->snapshot && model_;
  const std::string key = wanted ? host->address + ":" + host->snapshot->machineID + ":" + source_ : std::string();
  if (wanted && editor_ && key == editorKey_) {
    editor_->update(*host, *host->snapshot);
    return;
  }
  if (!wanted && !editor_) return;
  // The old editor goes only after the views over it have let go of it.
  std::unique_ptr<MacPowerHostEditor, void (*)(MacPowerHostEditor*)> old = std::move(editor_);
  editor_ = {nullptr, &releaseHostEditor};
  if (wanted) {
    const MacPowerSnapshot& snapshot = *host->snapshot;
    QPointer<MacPowerSettingsPanelState> self(this);
    editor_.reset(new MacPowerHostEditor(
        *model_, *host, snapshot, source_, MacPowerHostEditor::observed(snapshot, source_),
        [self](const std::string& identifier) {
          if (self) self->chooseSource(identifier);
        },
        environment_.reduceMotion));
  }
  editorKey_ = key;
  Q_EMIT editorChanged();
}

// ---- What the page shows ----

MacPowerHostEditor* MacPowerSettingsPanelState::editorObject() const { return editor_.get(); }

QString MacPowerSettingsPanelState::title() const {
  if (const auto host = selectedHost()) return panelText(host->name);
  if (displayModel_) {
    const auto& selection = displayModel_->selection.get();
    const auto& screens = displayModel_->screens.get();
    if (selection) {
      const auto screen =
          std::find_if(screens.begin(), screens.end(), [&](const Screen& each) { return each.id() == *selection; });
      if (screen != screens.end()) return panelText(AppText::macName(screen->macName, *environment_.tables));
    }
  }
  return panelText(MacPowerText::string("Mac settings", *environment_.tables));
}

bool MacPowerSettingsPanelState::busy() const { return model_ && model_->isBusy.get(); }

QString MacPowerSettingsPanelState::slotKind() const {
  const auto host = selectedHost();
  if (!host) return QStringLiteral("unavailable");
  if (host->snapshot) return QStringLiteral("editor");
  if (!host->error) return QStringLiteral("progress");
  return QStringLiteral("none");
}

bool MacPowerSettingsPanelState::editorEnabled() const {
  const auto host = selectedHost();
  return host && !host->error;
}

QVariant MacPowerSettingsPanelState::hostError() const {
  const auto host = selectedHost();
  if (!host || !host->error) return {};
  return panelText(AppText::message(*host->error, *environment_.tables));
}

bool MacPowerSettingsPanelState::menuBarIconVisible() const { return model_ && model_->menuBarIconVisible.get(); }
bool MacPowerSettingsPanelState::menuBarToggleEnabled() const { return model_ && model_->controllerAllowed.get(); }

bool MacPowerSettingsPanelState::loginOn() const {
  if (!model_) return false;
  const auto status = model_->loginStatus();
  return status == platform::LoginItemStatus::enabled || status == platform::LoginItemStatus::requiresApproval;
}

bool MacPowerSettingsPanelState::loginToggleEnabled() const {
  return model_ && model_->controllerAllowed.get() && !model_->loginChanging.get();
}

bool MacPowerSettingsPanelState::approvalShown() const {
  return model_ && model_->loginStatus() == platform::LoginItemStatus::requiresApproval;
}

double MacPowerSettingsPanelState::formHeight() const { return approvalShown() ? 156 : 124; }

QVariant MacPowerSettingsPanelState::alertMessage() const {
  if (!model_ || !model_->error.get()) return {};
  return panelText(AppText::message(*model_->error.get(), *environment_.tables));
}

QString MacPowerSettingsPanelState::unavailableText() const {
  return panelText(MacPowerText::string("Unavailable", *environment_.tables));
}
QString MacPowerSettingsPanelState::menuBarTitle() const {
  return panelText(MacPowerText::string("Show in Menu Bar", *environment_.tables));
}
QString MacPowerSettingsPanelState::loginTitle() const {
  return panelText(AppText::string("Open at Login", *environment_.tables));
}
QString MacPowerSettingsPanelState::approvalTitle() const {
  return panelText(AppText::string("Approve Login Item", *environment_.tables));
}
QString MacPowerSettingsPanelState::openSettingsTitle() const {
  return panelText(PermissionText::string("Open Settings…", *environment_.tables));
}
QString MacPowerSettingsPanelState::alertTitle() const {
  return panelText(MacPowerText::string("Could not change Mac settings", *environment_.tables));
}
QString MacPowerSettingsPanelState::okTitle() const {
  return panelText(MacPowerText::string("OK", *environment_.tables));
}

// ---- What the page does ----

void MacPowerSettingsPanelState::setMenuBarIconVisible(bool visible) {
  if (model_ && menuBarToggleEnabled()) model_->setMenuBarIconVisible(visible);
}

void MacPowerSettingsPanelState::setLoginEnabled(bool enabled) {
  if (model_ && loginToggleEnabled()) model_->setLoginEnabled(enabled);
}

void MacPowerSettingsPanelState::openLoginItemsSettings() {
  QPointer<MacPowerSettingsModel> model = model_;
  const auto report = [model](const std::string& message) {
    if (model) model->error = message;
  };
  if (environment_.actions) {
    AppPermissionActions::open(AppPermission::loginItems, report, *environment_.actions);
  } else {
    AppPermissionActions::open(AppPermission::loginItems, report);
  }
}

void MacPowerSettingsPanelState::dismissAlert() {
  if (model_ && model_->error.get()) model_->error = std::nullopt;
}

}  // namespace tw

#include "moc_mac_power_settings_panel_state.cpp"
