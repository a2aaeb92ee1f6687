#pragma once

#include <QUrl>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "tools/stager/stage_policy.hpp"

namespace tw {

// The address rules of the stager's download. Every refusal is the fixed
// text the run reports; nothing of the address itself is repeated.
struct StageDownloadURL {
  static constexpr size_t maximumBytes = 8'192;

  // An address the download may use: HTTPS, or plain HTTP to a literal
  // loopback address for local testing, or a GitHub source address (which
  // the callers then refuse to download from).
  static Expected<QUrl, std::string> validate(std::string_view text);

  // github://OWNER/REPO/TAG/ASSET with safe ASCII names, read by hand from
  // the text (the address parser would fold or refuse some names first).
  static Expected<void, std::string> githubSource(std::string_view text);

  // One of the policy's four GitHub download hosts over HTTPS on its port.
  static bool isGitHubDownloadHost(const QUrl& address, const StagePolicy& policy);

  // A pinned repository "OWNER/REPO", the request's URL of one of its
  // release assets on the policy's GitHub API, and the credential.
  static Expected<void, std::string> checkPinnedRepository(std::string_view repository, std::string_view url,
                                                           std::string_view token, const StagePolicy& policy);
};

}  // namespace tw
