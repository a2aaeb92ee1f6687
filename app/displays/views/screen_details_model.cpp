#include "app/displays/views/screen_details_model.hpp"

#include "app/displays/views/identity_pairing_message.hpp"
#include "bundle/app_text.hpp"
#include "controller/model/quorvane_model.hpp"
#include "geometry/display_priority.hpp"

namespace tw {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

uint32_t pixelCount(int64_t pixels) { return pixels > 0 ? uint32_t(std::min<int64_t>(pixels, UINT32_MAX)) : 0; }

}  // namespace

ScreenDetailsModel::ScreenDetailsModel(QuorvaneModel& model, Screen screen, ScreenDetails::Tasks tasks,
                                       QObject* parent)
    : QObject(parent),
      model_(model),
      screen_(std::move(screen)),
      tasks_(std::move(tasks)),
      draftName_(qs(model_.displayTitle(screen_, /*compact=*/false))),
      nameBase_(model_.baselineAliases) {
  if (!tasks_.saveNames) {
    tasks_.saveNames = [&model](std::optional<ScreenDetails::Names> base) {
      // Started, not awaited: the task runs on while the user goes on.
      static_cast<void>(model.saveNames(std::move(base), ControlContext{}));
    };
  }
  if (!tasks_.pairRememberedDisplay) {
    tasks_.pairRememberedDisplay = [&model](const Screen& remembered, const Screen& other) {
      static_cast<void>(model.pairRememberedDisplay(remembered, other, ControlContext{}));
    };
  }
  candidates_ = model_.pairingCandidates(screen_);
  for (auto signal : {&QuorvaneModel::aliasesChanged, &QuorvaneModel::busyChanged, &QuorvaneModel::dirtyChanged,
                      &QuorvaneModel::screensChanged}) {
    connect(&model_, signal, this, &ScreenDetailsModel::refresh);
  }
  // Closing the inspector closes the popover the panel stands in.
  connect(&model_, &QuorvaneModel::showInspectorChanged, this, [this] {
    if (!model_.showInspector.get()) disappeared();
  });
}

ScreenDetailsModel::~ScreenDetailsModel() { disappeared(); }

void ScreenDetailsModel::refresh() {
  candidates_ = model_.pairingCandidates(screen_);
  Q_EMIT stateChanged();
}

QVariantMap ScreenDetailsModel::labels() const {
  return {{"header", qs(AppText::string("Display name"))},
          {"restore", qs(AppText::string("Restore Original Name"))},
          {"link", qs(AppText::string("Link Previous Display…"))},
          {"confirmTitle", qs(AppText::string("Link as the same monitor?"))},
          {"cancel", qs(AppText::string("Cancel"))},
          {"confirm", qs(AppText::string("Link Displays"))}};
}

QString ScreenDetailsModel::icon() const {
  return screen_.physicalID.starts_with("builtin:") ? QStringLiteral("laptopcomputer") : QStringLiteral("display");
}

QString ScreenDetailsModel::macName() const { return qs(AppText::macName(screen_.macName)); }

QStringList ScreenDetailsModel::facts() const {
  if (!screen_.hardware) return {};
  const auto& hardware = *screen_.hardware;
  QStringList lines;
  if (const auto inches = hardware.diagonalInches()) {
    lines << qs(AppText::format("About %.1f in (macOS estimate)", {*inches}));
  }
  lines << qs(AppText::localized("%lld × %lld px", {pixelCount(hardware.pixelWidth), pixelCount(hardware.pixelHeight)}));
  lines << qs(AppText::string(DisplayPriority::builtIn(screen_)
                                  ? "Moves before external displays when connections change."
                                  : "Larger external displays keep their positions first."));
  return lines;
}

QString ScreenDetailsModel::title() const { return qs(model_.displayTitle(screen_, /*compact=*/false)); }

std::string ScreenDetailsModel::defaultName() const { return AppText::displayName(screen_.name, /*compact=*/false); }

QString ScreenDetailsModel::placeholder() const { return qs(defaultName()); }

bool ScreenDetailsModel::fieldEnabled() const { return !model_.busy.get(); }

bool ScreenDetailsModel::restoreEnabled() const { return model_.hasCustomName(screen_) && !model_.busy.get(); }

bool ScreenDetailsModel::linkEnabled() const { return !model_.busy.get() && !model_.dirty.get(); }

QStringList ScreenDetailsModel::candidateTitles() const {
  QStringList titles;
  for (const auto& candidate : candidates_) {
    titles << qs(model_.displayTitle(candidate, false) + " · " + AppText::macName(candidate.macName));
  }
  return titles;
}

QString ScreenDetailsModel::confirmationMessage() const {
  if (!pairingCandidate_) return {};
  return qs(IdentityPairingMessage{model_.displayTitle(*pairingCandidate_, false),
                                   AppText::macName(pairingCandidate_->macName),
                                   model_.displayTitle(screen_, false), AppText::macName(screen_.macName),
                                   !screen_.isConnected()}
                .body());
}

void ScreenDetailsModel::setDraftName(const QString& text) {
  if (text == draftName_) return;
  draftName_ = text;
  Q_EMIT draftNameChanged();
  // Typing the default name back removes the custom name rather than storing
  // a copy of the default.
  const std::string typed = text.toStdString();
  model_.rename(screen_, typed == defaultName() ? screen_.name : typed, ControlContext{});
}

void ScreenDetailsModel::saveNames(std::optional<ScreenDetails::Names> base) { tasks_.saveNames(std::move(base)); }

void ScreenDetailsModel::submit() {
  saveNames(nameBase_);
  // Closing the popover saves once more, against the same base.
  model_.showInspector = false;
}

void ScreenDetailsModel::restoreOriginalName() {
  if (!restoreEnabled()) return;
  model_.resetName(screen_, ControlContext{});
  setDraftName(qs(defaultName()));
  saveNames(std::nullopt);
}

void ScreenDetailsModel::chooseCandidate(int index) {
  if (!linkEnabled() || index < 0 || size_t(index) >= candidates_.size()) return;
  pairingCandidate_ = candidates_[size_t(index)];
  Q_EMIT pairingCandidateChanged();
}

void ScreenDetailsModel::setConfirming(bool shown) {
  if (shown || !pairingCandidate_) return;
  pairingCandidate_.reset();
  Q_EMIT pairingCandidateChanged();
}

void ScreenDetailsModel::linkDisplays() {
  if (!pairingCandidate_) return;
  const Screen remembered = *pairingCandidate_;
  setConfirming(false);
  tasks_.pairRememberedDisplay(remembered, screen_);
}

void ScreenDetailsModel::appeared() { inView_ = true; }

void ScreenDetailsModel::disappeared() {
  if (!inView_) return;
  inView_ = false;
  saveNames(nameBase_);
}

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_screen_details_model.cpp"
