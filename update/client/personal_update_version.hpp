#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "update/client/personal_update_error.hpp"

namespace tw {

// A personal build: its number, always at least 1, and its version text
// "0.1.<build>". Two versions compare by build alone.
struct PersonalUpdateVersion {
  int64_t build = 1;

  // The version of a build number; below 1 is response.
  static Expected<PersonalUpdateVersion, PersonalUpdateError> of(int64_t build);
  // The version of a text "0.1.<build>", the build 1 to 18 digits without a
  // sign or a leading zero; anything else is response.
  static Expected<PersonalUpdateVersion, PersonalUpdateError> parse(std::string_view text);

  std::string string() const;

  friend auto operator<=>(const PersonalUpdateVersion&, const PersonalUpdateVersion&) = default;
};

}  // namespace tw
