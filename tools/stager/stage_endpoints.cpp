#include "tools/stager/stage_policy.hpp"
#include "update/client/public_update_release.hpp"

#include <iterator>

// Generated from the build's cache values; only this file sees it.
#include "stager_endpoints_setting.hpp"

namespace tw {

namespace {

static_assert(std::size(stager_endpoints_setting::githubDownloadHosts) == 4);

StagePolicy buildPolicy() {
  StagePolicy policy;
  policy.releaseOrigin = PublicUpdateRelease::origin();
  policy.githubAPIOrigin = stager_endpoints_setting::githubAPIOrigin;
  for (size_t i = 0; i < policy.githubDownloadHosts.size(); ++i) {
    policy.githubDownloadHosts[i] = stager_endpoints_setting::githubDownloadHosts[i];
  }
  return policy;
}

}  // namespace

StagePolicy StagePolicy::publicPolicy() { return buildPolicy(); }

StagePolicy StagePolicy::generalPolicy() {
  StagePolicy policy = buildPolicy();
  policy.isPublic = false;
  policy.maximumSize = 2'147'483'648;
  policy.exchangeLimit = Seconds(900);
  return policy;
}

}  // namespace tw
