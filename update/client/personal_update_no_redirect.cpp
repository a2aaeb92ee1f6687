#include "update/client/personal_update_no_redirect.hpp"

#include "remote/relay/remote_no_redirect.hpp"

namespace tw {

void PersonalUpdateNoRedirect::apply(QNetworkRequest& request) const { RemoteNoRedirect::apply(request); }

}  // namespace tw
