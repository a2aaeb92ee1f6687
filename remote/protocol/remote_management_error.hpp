#pragma once

#include <string_view>
#include <utility>

namespace tw {

// The relay's error answers that callers act on, apart from the failures
// that travel to peers: a host or room the relay does not know, a host
// revoked there, a host generation that is not the relay's current one, and
// a request body whose shape the relay does not take. The mapping of an
// answer to one of these lives with the relay client; the cases live here so
// that RemoteError can carry them.
enum class RemoteManagementError {
  notFound,
  revoked,
  generationConflict,
  unsupportedShape,
};

inline constexpr std::pair<RemoteManagementError, std::string_view> remoteManagementErrorNames[] = {
    {RemoteManagementError::notFound, "notFound"},
    {RemoteManagementError::revoked, "revoked"},
    {RemoteManagementError::generationConflict, "generationConflict"},
    {RemoteManagementError::unsupportedShape, "unsupportedShape"},
};

std::string_view rawValue(RemoteManagementError value);

}  // namespace tw
