#include "app/power/mac_power_host.hpp"

namespace tw {

QVariant MacPowerHost::optionalText(const std::optional<std::string>& text) {
  return text ? QVariant(QString::fromStdString(*text)) : QVariant();
}

}  // namespace tw
