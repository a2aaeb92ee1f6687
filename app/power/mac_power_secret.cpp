#include "app/power/mac_power_secret.hpp"

#include <utility>

#include "app/power/mac_power_text.hpp"

namespace tw {

MacPowerSecret MacPowerSecret::taking(std::string& typed) {
  // Reserved at its final size, so that appending the line feed moves no
  // byte of the password into a buffer nobody wipes.
  std::string line;
  line.reserve(typed.size() + 1);
  line.append(typed);
  line.push_back('\n');
  wipeString(typed);
  return MacPowerSecret(HelperSessionPassword::taking(line));
}

Expected<HelperSessionPassword, QuorvaneError> MacPowerSecret::passwordLine() const {
  if (bytes_.empty() || bytes_.size() > lineLimit) return Unexpected{QuorvaneError(MacPowerText::string(missingPasswordKey))};
  return HelperSessionPassword(bytes_.bytes());
}

Expected<HelperSessionPassword, QuorvaneError> MacPowerSecret::input(std::string_view header) const {
  auto line = passwordLine();
  if (!line) return Unexpected{line.error()};
  std::string framed;
  framed.reserve(header.size() + 1 + line->size());
  framed.append(header);
  framed.push_back('\n');
  framed.append(line->bytes());
  return HelperSessionPassword::taking(framed);
}

}  // namespace tw
