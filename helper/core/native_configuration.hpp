#pragma once

#include "helper/core/uc_configuration.hpp"

namespace tw {

// Writes a new set of Universal Control links: the platform's library turns
// the stored configuration and the links into a new one, and the host
// preferences import of `defaults` puts it in place.
struct NativeConfiguration {
  static constexpr double importTimeout = 25;

  // The preferences with "Configuration" set to the library's new blob and
  // "ConfigurationID" to that blob's head; every other key unchanged.
  static UCResult<UCPreferences> replacing(const UCPreferences& preferences, const UCLinks& links);

  // Reads the preferences, rewrites them and imports them from a private
  // staging folder in the data directory, which is gone on every way out.
  static UCResult<void> apply(const UCLinks& links);
};

}  // namespace tw
