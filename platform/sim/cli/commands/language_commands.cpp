#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/commands/state_change_command.hpp"
#include "platform/sim/services/sim_languages.hpp"

namespace tw::platform::sim {

// show | set LANGUAGE...: the preferred languages of the Language & Region
// settings, most wanted first.
Outcome languageChange(const SimHome& home, const CommandArgs& args) {
  const auto& words = args.positional;
  if (words.size() == 1 && words[0] == "show") {
    if (auto checked = home.checkFolder(); !checked) return Outcome::refused(checked.error());
    const auto languages = SimLanguages(home).current().value_or(std::vector<std::string>{});
    std::string summary;
    for (const auto& language : languages) summary += (summary.empty() ? "" : " ") + language;
    return Outcome::done(json::Json{{"preferred", languages}}, std::move(summary));
  }
  if (words.size() < 2 || words[0] != "set") return Outcome::usage("show | set LANGUAGE...");
  const std::vector<std::string> languages(words.begin() + 1, words.end());
  for (const auto& language : languages) {
    if (!isLanguageIdentifier(language)) return Outcome::usage("not a language identifier: " + language);
  }
  std::string summary = "preferred languages";
  for (const auto& language : languages) summary += " " + language;
  return changeStateDocument(
      home, "languages", [] { return initialLanguagesDocument(); },
      [&](json::Json& document) {
        document["preferred"] = languages;
        return std::string();
      },
      json::Json{{"preferred", languages}}, std::move(summary));
}

}  // namespace tw::platform::sim
