#include "remote/shared/remote_shared_canonical.hpp"

#include "remote/protocol/remote_canonical_json.hpp"

namespace tw {

Expected<std::string, RemoteError> RemoteSharedCanonical::encode(const json::Json& record) {
  return RemoteCanonicalJSON::encode(nlohmann::json(record), RemoteCanonicalJSON::Solidus::escaped);
}

}  // namespace tw
