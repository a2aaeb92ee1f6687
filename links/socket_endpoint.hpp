#pragma once

#include <cstdint>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {

// A listening Unix socket on a socket file that this process has just made.
struct ListeningEndpoint {
  platform::UniqueFd listener;
  uint64_t inode = 0;  // of the socket file, so that only this one is ever removed
};

// Why an endpoint could not be prepared; each server words it its own way.
struct SocketEndpointFailure {
  enum class Step {
    folder,        // the folder could not be made: `detail` is the file system's message
    directory,     // the folder is not an owner-only folder of this user
    endpoint,      // something other than this user's socket lies at the path, or it cannot be examined
    staleRemoval,  // a socket nobody answers on could not be removed
    busy,          // another listener answers on the path
    socket,        // no socket could be made
    address,       // the path does not fit a socket address: `detail` says so
    bind,
    listen,  // the mode, the inode or the listen call failed; the file is removed again
  };
  Step step;
  std::string detail;
};

// The one way a server of this user takes over a socket path: the folder is
// made owner-only where missing (intermediate folders too) and must be this
// user's alone; a socket file of this user on which nobody answers is stale
// and replaced, one somebody answers on leaves the path busy; the new socket
// is close-on-exec, bound, 0600 and listening with `backlog`. The stale test
// and its unlink race only with other programs of this user, inside a folder
// nobody else may enter.
Expected<ListeningEndpoint, SocketEndpointFailure> listenAtEndpoint(const std::string& endpoint, int backlog);

// Removes the socket file at `endpoint` only while it is still the socket of
// `inode`: a listener that took the path over since keeps its file. True when
// it was removed.
bool removeEndpoint(const std::string& endpoint, uint64_t inode);

}  // namespace tw
