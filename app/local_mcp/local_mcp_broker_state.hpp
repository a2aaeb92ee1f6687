#pragma once

#include <map>
#include <memory>
#include <string>

namespace tw {

class LocalMCPPreparedScope;

// The approval a session holds in the broker: the authority record's id (its
// key file's name "local-authorities/<id>") and its key text.
struct LocalMCPAuthority {
  std::string id;
  std::string tag;
};

// Management lease id to connection id to what the sheet was shown. Shared
// and never changed, so that an approval keeps what it checks even when the
// broker drops its entry meanwhile.
using LocalMCPPreparedScopes =
    std::map<std::string, std::map<std::string, std::shared_ptr<const LocalMCPPreparedScope>>>;

}  // namespace tw
