#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// The languages the user has put in order in the Mac's Language & Region
// settings, most wanted first, as language identifiers ("ko-KR", "en").
class PreferredLanguages {
 public:
  virtual ~PreferredLanguages() = default;

  // Nothing when this process runs off a Mac, where the process's locale
  // stands in for the setting.
  virtual std::optional<std::vector<std::string>> current() = 0;

  // The languages of this process's Mac: the simulated Mac of $HOME.
  static PreferredLanguages& system();
};

}  // namespace tw::platform
