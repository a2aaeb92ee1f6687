#include "app/shell/public_update_model.hpp"

#include <utility>

#include "bundle/app_text.hpp"

namespace tw {

PublicUpdateModel::PublicUpdateModel(const TextTables& tables)
    : message_(AppText::string("Checking for updates…", tables)), checkingMessage_(message_) {}

void PublicUpdateModel::check() { publish(Phase::checking, checkingMessage_); }

void PublicUpdateModel::publish(Phase phase, std::string message) {
  phase_ = phase;
  message_ = std::move(message);
  Q_EMIT phaseChanged();
}

}  // namespace tw

#include "moc_public_update_model.cpp"
