#pragma once

#include <QByteArray>
#include <string_view>

#include "tools/stager/stage_policy.hpp"

class QNetworkRequest;

namespace tw {

// The headers of every download request: no authorization, proxy
// authorization, cookie or referrer ever travels on (a redirect never
// carries them), "Accept" is `accept`, and a request to the GitHub API gets
// the asset media type for a release asset and, only with a token, its
// bearer authorization.
void setDownloadHeaders(QNetworkRequest& request, std::string_view token, const QByteArray& accept,
                        const StagePolicy& policy);

}  // namespace tw
