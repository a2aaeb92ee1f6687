#include "tools/stager/stage_download_headers.hpp"

#include <QNetworkRequest>
#include <QUrl>

namespace tw {

void setDownloadHeaders(QNetworkRequest& request, std::string_view token, const QByteArray& accept,
                        const StagePolicy& policy) {
  // A null value removes a header.
  for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie", "Referer"}) {
    request.setRawHeader(name, QByteArray());
  }
  request.setRawHeader("Accept", accept);
  const QUrl url = request.url();
  const QUrl api(QString::fromStdString(policy.githubAPIOrigin));
  const bool toAPI = url.scheme() == "https" && url.host().compare(api.host(), Qt::CaseInsensitive) == 0 &&
                     (url.port() == -1 || url.port() == 443);
  if (!toAPI) return;
  if (url.path().contains("/releases/assets/")) request.setRawHeader("Accept", "application/octet-stream");
  if (!token.empty()) {
    request.setRawHeader("Authorization", "Bearer " + QByteArray(token.data(), static_cast<qsizetype>(token.size())));
  }
}

}  // namespace tw
