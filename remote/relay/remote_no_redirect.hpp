#pragma once

class QNetworkRequest;

namespace tw {

// Keeps a request at the address it was sent to: a 3xx answer is delivered
// as the final response, and no request ever reaches another address. The
// network library follows redirects on its own unless told not to.
struct RemoteNoRedirect {
  static void apply(QNetworkRequest& request);
};

}  // namespace tw
