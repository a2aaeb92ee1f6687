#include "monitors/monitor_display_names.hpp"

#include "base/uuid_text.hpp"

namespace tw {
namespace {

std::string comparable(const std::string& text) { return upperCaseUuid(text).value_or(text); }

}  // namespace

std::map<std::string, std::string> MonitorDisplayNames::titles(
    const std::vector<MonitorControlState>& monitors, const std::vector<Screen>& screens,
    const std::set<std::string>& localOwners, const std::function<std::string(const Screen&)>& resolve) {
  std::map<std::string, std::string> titles;
  if (localOwners.size() != 1) return titles;
  const std::string& owner = *localOwners.begin();
  for (const auto& row : monitors) {
    const std::string id = comparable(row.id);
    const Screen* match = nullptr;
    int matches = 0;
    for (const auto& screen : screens) {
      if (screen.isConnected() && screen.device == owner && comparable(screen.uuid) == id) {
        match = &screen;
        ++matches;
      }
    }
    if (matches == 1) titles[row.id] = resolve(*match);
  }
  return titles;
}

}  // namespace tw
