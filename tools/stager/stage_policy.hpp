#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace tw {

// What differs between two staging runs of the download: the public policy,
// which the command line always selects, or the general one with the public
// restrictions lifted and GitHub pinning allowed; their limits and time-outs;
// and the endpoints. Tests build their own with test host names and short
// time-outs.
struct StagePolicy {
  using Seconds = std::chrono::seconds;

  bool isPublic = true;
  int64_t maximumSize = 26'214'400;
  // The whole HTTP exchange, redirects included.
  std::chrono::nanoseconds exchangeLimit = Seconds(300);
  std::chrono::nanoseconds connectTimeout = Seconds(30);
  std::chrono::nanoseconds tlsTimeout = Seconds(15);
  // From the request sent to the answer's headers.
  std::chrono::nanoseconds headerTimeout = Seconds(30);
  std::string releaseOrigin;
  std::string githubAPIOrigin;
  std::array<std::string, 4> githubDownloadHosts;

  // Qt tells no boundary between connecting and the TLS handshake, so both
  // share one bound from the first connection attempt to encryption.
  std::chrono::nanoseconds connectAndTlsTimeout() const { return connectTimeout + tlsTimeout; }

  // The policies of this build, with its release origin and GitHub endpoints.
  static StagePolicy publicPolicy();
  static StagePolicy generalPolicy();
};

}  // namespace tw
