#pragma once

class QNetworkRequest;

namespace tw {

// The session option of both update clients that refuses every redirect: a
// 3xx answer becomes the reply of its request, and no second request is
// sent. Made anew for every session; it keeps no state.
struct PersonalUpdateNoRedirect {
  void apply(QNetworkRequest& request) const;
};

}  // namespace tw
