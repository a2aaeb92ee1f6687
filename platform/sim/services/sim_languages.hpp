#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/mac/services/preferred_languages.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The simulated Mac's preferred languages: languages.json, {"preferred":
// ["ko-KR", ...]}. A Mac prefers Korean until its user says otherwise: a
// missing or unreadable file, and a list that is empty or holds anything but
// language identifiers, read as ["ko-KR"]. A home without a simulated Mac
// has no setting at all.
class SimLanguages final : public PreferredLanguages {
 public:
  explicit SimLanguages(std::optional<SimHome> home) : home_(std::move(home)) {}

  std::optional<std::vector<std::string>> current() override;

 private:
  std::optional<SimHome> home_;
};

// The languages a document gives, or a new Mac's.
std::vector<std::string> preferredLanguagesOf(const json::Json& document);

// languages.json of a new Mac.
json::Json initialLanguagesDocument();

// Whether `text` has the form of a language identifier: letters, then
// groups of letters or digits after "-" or "_" ("ko", "zh-Hant-TW", "en_US").
bool isLanguageIdentifier(const std::string& text);

}  // namespace tw::platform::sim
