#include "platform/sim/services/sim_appearance.hpp"

#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {
namespace {

void readFlag(const json::Json& document, const char* member, bool& flag) {
  if (const auto it = document.find(member); it != document.end() && it->is_boolean()) flag = it->get<bool>();
}

}  // namespace

bool isAccentColour(const std::string& text) {
  if (text.size() != 7 || text[0] != '#') return false;
  for (size_t at = 1; at < text.size(); ++at) {
    const char c = text[at];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

AppearanceSettings appearanceSettingsOf(const json::Json& document) {
  AppearanceSettings settings;
  if (!document.is_object()) return settings;
  readFlag(document, "dark", settings.dark);
  readFlag(document, "increasedContrast", settings.increasedContrast);
  readFlag(document, "reduceMotion", settings.reduceMotion);
  readFlag(document, "reduceTransparency", settings.reduceTransparency);
  if (const auto it = document.find("accent"); it != document.end() && it->is_string()) {
    if (auto accent = it->get<std::string>(); isAccentColour(accent)) settings.accent = std::move(accent);
  }
  if (const auto it = document.find("desktopPicture"); it != document.end() && it->is_string()) {
    settings.desktopPicture = it->get<std::string>();
  }
  return settings;
}

json::Json initialAppearanceDocument() {
  const AppearanceSettings defaults;
  return {{"schema", kStateSchema},
          {"generation", 0},
          {"dark", defaults.dark},
          {"increasedContrast", defaults.increasedContrast},
          {"reduceMotion", defaults.reduceMotion},
          {"reduceTransparency", defaults.reduceTransparency},
          {"accent", defaults.accent},
          {"desktopPicture", nullptr}};
}

AppearanceSettings SimAppearance::current() {
  if (!home_) return {};
  const auto document = readStateFile(home_->path("appearance.json"));
  return document ? appearanceSettingsOf(*document) : AppearanceSettings{};
}

}  // namespace tw::platform::sim

namespace tw::platform {

Appearance& Appearance::system() {
  static sim::SimAppearance facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
