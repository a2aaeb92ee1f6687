#include "platform/sim/services/sim_languages.hpp"

#include <cctype>

#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {
namespace {

const std::vector<std::string>& newMacLanguages() {
  static const std::vector<std::string> languages{"ko-KR"};
  return languages;
}

}  // namespace

bool isLanguageIdentifier(const std::string& text) {
  if (text.empty() || text.size() > 35 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  bool afterSeparator = false;
  for (const char c : text) {
    if (c == '-' || c == '_') {
      if (afterSeparator) return false;
      afterSeparator = true;
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      afterSeparator = false;
    } else {
      return false;
    }
  }
  return !afterSeparator;
}

std::vector<std::string> preferredLanguagesOf(const json::Json& document) {
  const auto list = document.is_object() ? document.find("preferred") : document.end();
  if (!document.is_object() || list == document.end() || !list->is_array() || list->empty()) return newMacLanguages();
  std::vector<std::string> languages;
  for (const auto& item : *list) {
    if (!item.is_string() || !isLanguageIdentifier(item.get<std::string>())) return newMacLanguages();
    languages.push_back(item.get<std::string>());
  }
  return languages;
}

json::Json initialLanguagesDocument() {
  return {{"schema", kStateSchema}, {"generation", 0}, {"preferred", newMacLanguages()}};
}

std::optional<std::vector<std::string>> SimLanguages::current() {
  if (!home_ || !home_->folderExists()) return std::nullopt;
  const auto document = readSharedStateFile(home_->path("languages.json"));
  return document ? preferredLanguagesOf(**document) : newMacLanguages();
}

}  // namespace tw::platform::sim

namespace tw::platform {

PreferredLanguages& PreferredLanguages::system() {
  static sim::SimLanguages facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
