#include "update/client/personal_update_version.hpp"

#include <charconv>

namespace tw {

Expected<PersonalUpdateVersion, PersonalUpdateError> PersonalUpdateVersion::of(int64_t build) {
  if (build < 1) return Unexpected{PersonalUpdateError::response};
  return PersonalUpdateVersion{build};
}

Expected<PersonalUpdateVersion, PersonalUpdateError> PersonalUpdateVersion::parse(std::string_view text) {
  constexpr std::string_view prefix = "0.1.";
  if (!text.starts_with(prefix)) return Unexpected{PersonalUpdateError::response};
  const std::string_view digits = text.substr(prefix.size());
  // 18 digits always fit a signed 64-bit number, so the only checks are the
  // digits themselves; a further "." is no digit.
  if (digits.empty() || digits.size() > 18 || digits.front() == '0') return Unexpected{PersonalUpdateError::response};
  for (const char c : digits) {
    if (c < '0' || c > '9') return Unexpected{PersonalUpdateError::response};
  }
  int64_t build = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), build);
  return PersonalUpdateVersion{build};
}

std::string PersonalUpdateVersion::string() const { return "0.1." + std::to_string(build); }

}  // namespace tw
