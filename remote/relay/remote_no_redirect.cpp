#include "remote/relay/remote_no_redirect.hpp"

#include <QNetworkRequest>

namespace tw {

void RemoteNoRedirect::apply(QNetworkRequest& request) {
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

}  // namespace tw
