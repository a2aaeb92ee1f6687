#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "links/helper_session_password.hpp"

namespace tw {

// The password line of one power change: the typed password's UTF-8 bytes
// and one final line feed. It belongs to the one change in progress and is
// cleared by whoever sends it, and on destruction. Every line it gives out
// is a value of its own that wipes itself, so no copy outlives its send.
// Move-only; never logged, shown or stored.
class MacPowerSecret {
 public:
  // The longest password line a helper takes, its line feed included.
  static constexpr size_t lineLimit = 4096;
  // Why a line is refused: the MacPower key of the message.
  static constexpr const char* missingPasswordKey = "Enter the Mac login password";

  // Takes the typed text as it is (an empty text gives the line feed alone)
  // and wipes `typed`.
  static MacPowerSecret taking(std::string& typed);

  MacPowerSecret(MacPowerSecret&&) noexcept = default;
  MacPowerSecret& operator=(MacPowerSecret&&) noexcept = default;
  MacPowerSecret(const MacPowerSecret&) = delete;
  MacPowerSecret& operator=(const MacPowerSecret&) = delete;
  ~MacPowerSecret() = default;  // the bytes wipe themselves

  // The whole line, when it holds 1 to 4096 bytes.
  Expected<HelperSessionPassword, QuorvaneError> passwordLine() const;
  // `header`, one line feed, then the password line: the input of a power
  // session. The same limits as `passwordLine`.
  Expected<HelperSessionPassword, QuorvaneError> input(std::string_view header) const;
  // Zeros the bytes and empties the secret; every line asked later fails.
  void clear() { bytes_.wipe(); }

  std::string_view bytes() const { return bytes_.bytes(); }
  bool empty() const { return bytes_.empty(); }

 private:
  explicit MacPowerSecret(HelperSessionPassword bytes) : bytes_(std::move(bytes)) {}

  HelperSessionPassword bytes_;
};

}  // namespace tw
