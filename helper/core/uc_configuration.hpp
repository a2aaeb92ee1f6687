#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/anchor.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

// The one failure of the Universal Control preferences that callers tell
// apart: no arrangement stored at all.
enum class UCPreferencesError { missingConfiguration };
std::string_view description(UCPreferencesError error);

// A failure of reading or writing the configuration: the missing
// arrangement, or a message (the system's own errors passed on included).
using UCFailure = std::variant<UCPreferencesError, QuorvaneError>;
std::string ucFailureMessage(const UCFailure& failure);
template <class T>
using UCResult = Expected<T, UCFailure>;

// The host-specific preferences of Universal Control as property-list values
// (data as JSON binary values, reals apart from integers).
using UCPreferences = nlohmann::ordered_json;
using UCLinks = std::vector<std::vector<Endpoint>>;
using UCPreferencesReader = std::function<UCResult<UCPreferences>()>;

// Universal Control keeps the cross-Mac arrangement in this Mac's host
// preferences: which edge of which display continues onto an edge of another
// Mac's display. A property list under "Configuration" holds a graph whose
// head node carries one 8-value record per link from index 5: [any, edge
// code 0-3, device, display, device, display, position, position], positions
// in 65535ths. Nothing here is cached: every call reads the preferences again.
struct UCConfiguration {
  static constexpr std::string_view ucDomain = "com.apple.universalcontrol";

  // The domain for the current user and host, synchronized first.
  static UCResult<UCPreferences> readPreferences();
  // The dictionary when it holds a "Configuration" blob.
  static UCResult<UCPreferences> requireConfiguration(const std::optional<UCPreferences>& preferences);
  // The property list inside "Configuration", which must be a dictionary.
  static UCResult<UCPreferences> graph(const UCPreferences& preferences);
  // The links of the head node, in record order.
  static UCResult<UCLinks> activeLinks(const UCPreferences& preferences);

  // "present:" and the SHA-256 of the blob, or "absent" for a Mac without an
  // arrangement that knows its own device (a UUID); `savedDevice` is asked
  // only then.
  static UCResult<std::string> configurationChangeToken(
      const std::function<std::optional<std::string>()>& savedDevice,
      const UCPreferencesReader& preferences = readPreferences);
  // The preferences and their links; a Mac without an arrangement that
  // knows its own device gets none and no links.
  static UCResult<std::pair<std::optional<UCPreferences>, UCLinks>> readConfigurationForInventory(
      const std::optional<std::string>& savedDevice, const UCPreferencesReader& preferences = readPreferences);

  // One text per link, "device/display/edge/position=..." with the two ends
  // and then the links in ascending order: equal for the same arrangement
  // whatever the order of links or ends.
  static std::vector<std::string> canonical(const UCLinks& links);

  // Whether every link has the form a write accepts: two ends, UUID device
  // and display, an offset in 0...1 and one of the four edges.
  static bool linksAreWellFormed(const UCLinks& links);

  // How verification waits and reads; tests hand in their own clock, sleep
  // and reader.
  struct VerifyContext {
    const platform::Clock& clock = platform::Clock::system();
    std::function<void(std::chrono::nanoseconds)> sleep;  // empty: the thread sleeps
    UCPreferencesReader read = readPreferences;
  };
  // Returns once six reads in a row, 0.25 s apart, show the requested links;
  // fails when that has not happened within 5 s (wall or monotonic time,
  // whichever passes first), or with the first failed read.
  static UCResult<void> verifyLinks(const UCLinks& requested, const VerifyContext& context);
  static UCResult<void> verifyLinks(const UCLinks& requested) { return verifyLinks(requested, VerifyContext{}); }
};

}  // namespace tw
