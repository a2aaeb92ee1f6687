#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/display_blanking_lease.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/displays/gamma.hpp"
#include "platform/mac/security/console.hpp"
#include "platform/mac/services/power_assertions.hpp"

namespace tw {

// The native half of display blanking: it captures every online display's
// gamma table into a lease, writes black tables, and puts the captured ones
// back. `hold()` is the whole of the blanking child: it reports the leases,
// waits for the go-ahead, keeps the displays black and the Mac awake, and
// brings the displays back when its input ends. Every call blocks.
class DisplayBlankingNative {
 public:
  // The platform facilities it works through.
  struct Facilities {
    const platform::Displays& displays;
    platform::Gamma& gamma;
    const platform::Console& console;
    platform::PowerAssertions& power;

    // This process's Mac.
    static Facilities system();
  };

  static constexpr size_t maximumDisplays = 32;
  static constexpr uint32_t maximumSamples = 4096;
  static constexpr std::string_view assertionName = "Tarnwick remote access";

  explicit DisplayBlankingNative(Facilities facilities = Facilities::system()) : facilities_(facilities) {}

  // The display's UUID, canonical upper-case, or none.
  std::optional<std::string> uuid(uint32_t display) const;
  // The display's current table: 1 to 4,096 samples per channel, every one
  // finite and not below zero; none otherwise or when it cannot be read.
  std::optional<DisplayBlankingLease::Table> read(uint32_t display) const;
  // Whether a usable table was loaded.
  bool write(uint32_t display, const DisplayBlankingLease::Table& table);

  // The leases of all online displays, changing none of them; fails unless
  // the session is unlocked and on the console and every display is awake,
  // named and readable.
  Expected<std::vector<DisplayBlankingLease>, QuorvaneError> capture() const;

  // Writes each lease's original table back where the display still shows
  // what blanking put there; a display that is gone, was replaced or was
  // changed by somebody else is left alone. True when no lease failed.
  bool restore(const std::vector<DisplayBlankingLease>& leases);

  // The blanking child's protocol, one JSON line per message to `output`:
  // the leases, then, after the byte "g" on `input`, {"ok":true} once the
  // displays are black; it holds them until `input` ends or brings a line
  // feed, a display changes under it, or SIGTERM or SIGHUP arrives, and
  // restores them on every way out after the first line.
  void hold(int input = STDIN_FILENO, int output = STDOUT_FILENO);

 private:
  bool stillHeld(const std::vector<DisplayBlankingLease>& leases) const;

  Facilities facilities_;
};

}  // namespace tw
