#include "app/displays/views/screen_entries.hpp"

#include "controller/model/quorvane_model.hpp"

namespace tw {

QVariantMap screenEntry(const QuorvaneModel& model, const Screen& screen, bool selected) {
  const auto hardware = screen.hardware.value_or(DisplayHardware{});
  return {
      {"id", QString::fromStdString(screen.id())},
      {"title", QString::fromStdString(model.displayTitle(screen, /*compact=*/true))},
      {"mac", QString::fromStdString(screen.macName)},
      {"x", screen.frame.x},
      {"y", screen.frame.y},
      {"width", screen.frame.width},
      {"height", screen.frame.height},
      {"primary", screen.primary},
      {"connected", screen.isConnected()},
      {"selected", selected},
      {"pixelWidth", qint64(hardware.pixelWidth)},
      {"pixelHeight", qint64(hardware.pixelHeight)},
      {"diagonalInches", hardware.diagonalInches().value_or(0)},
  };
}

QVariantList screenEntries(const QuorvaneModel& model, const std::vector<Screen>& screens,
                           const std::optional<std::string>& selection) {
  QVariantList entries;
  for (const auto& screen : screens) entries.append(screenEntry(model, screen, selection == screen.id()));
  return entries;
}

}  // namespace tw
