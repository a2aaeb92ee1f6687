#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <string>

#include "base/expected.hpp"
#include "platform/mac/services/network_settings.hpp"
#include "tools/stager/stage_deadline.hpp"
#include "tools/stager/stage_policy.hpp"
#include "tools/stager/stage_progress.hpp"

class QUrl;

namespace tw {

// What the download takes from a checked stage request.
struct StageDownloadRequest {
  std::string url;
  int64_t size = 0;
  std::string sha512;  // standard padded base64 of 64 bytes
  std::string sha256;  // 64 lower-case hexadecimal digits; checked under the public policy only
  std::string githubRepository;
  std::string githubToken;  // a secret: sent once, never logged
};

// The download of one staging run into the run's temporary file `file`: one
// GET of "url" (and, under the general policy, the redirects it is allowed
// to follow), each on a new manager and connection routed and trusted as
// the Mac's network settings say, with its phase time-outs, the exchange's
// limit and the run's deadline. The body streams in pieces to the file, both
// digests and the progress lines, never more than "size" + 1 bytes. Every
// failure is the fixed text of its rule; none of the server's text reaches
// the result.
struct StageDownload {
  static constexpr char networkFailed[] = "stage download failed (network, TLS, redirect, or timeout)";
  static constexpr size_t readBufferSize = 65'536;
  static constexpr int maximumRequests = 10;

  static QCoro::Task<Expected<void>> run(const StagePolicy& policy, StageDeadline deadline, int file,
                                         StageProgress::LineWriter lines, StageDownloadRequest request,
                                         const platform::NetworkSettings& settings = platform::NetworkSettings::system());

  // Whether a redirect to `target` may be followed, after `requestsMade`
  // requests of the exchange; the refusal's own text otherwise.
  static Expected<void> checkRedirect(const QUrl& target, int requestsMade, bool pinned, const StagePolicy& policy);
};

}  // namespace tw
