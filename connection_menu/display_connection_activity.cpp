#include "connection_menu/display_connection_activity.hpp"

#include <QUuid>
#include <QVariantMap>
#include <chrono>

#include "platform/runtime/clock/clock.hpp"

namespace tw {

DisplayConnectionActivity::DisplayConnectionActivity(const platform::Clock& clock, QObject* parent)
    : QObject(parent), clock_(&clock) {}

DisplayConnectionActivity& DisplayConnectionActivity::shared() {
  // Never released: observers may outlive any owner we could give it.
  static auto* activity = new DisplayConnectionActivity(platform::Clock::system());
  return *activity;
}

bool DisplayConnectionActivity::begin() {
  if (phase_ != Phase::idle) return false;
  setPhase(Phase::reading);
  return true;
}

void DisplayConnectionActivity::menuReady() {
  if (phase_ == Phase::reading) setPhase(Phase::choosing);
}

void DisplayConnectionActivity::beginSelection() {
  if (phase_ == Phase::choosing) setPhase(Phase::confirming);
}

void DisplayConnectionActivity::finish() { setPhase(Phase::idle); }

std::string DisplayConnectionActivity::startRequest(const DisplayConnectionEntry& entry) {
  Request request;
  request.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  request.title = entry.title;
  request.connecting = entry.checked == false;
  request.started = Date::fromUnixSeconds(std::chrono::duration<double>(clock_->wallNow()).count());
  std::string id = request.id;
  setRequest(std::move(request));
  return id;
}

void DisplayConnectionActivity::cancelRequest(const std::optional<std::string>& id) {
  if (!id || !request_ || request_->id != *id) return;
  setRequest(std::nullopt);
}

void DisplayConnectionActivity::setPhase(Phase phase) {
  phase_ = phase;
  Q_EMIT phaseChanged();
}

void DisplayConnectionActivity::setRequest(std::optional<Request> request) {
  request_ = std::move(request);
  Q_EMIT requestChanged();
}

QVariant DisplayConnectionActivity::requestValue() const {
  if (!request_) return {};
  return QVariantMap{{"id", QString::fromStdString(request_->id)},
                     {"title", QString::fromStdString(request_->title)},
                     {"connecting", request_->connecting},
                     {"started", request_->started.secondsSinceReference}};
}

}  // namespace tw

#include "moc_display_connection_activity.cpp"
