#pragma once

#include <optional>
#include <string>

namespace tw {

struct RPCResponse;

// A helper reply as it goes out: compact JSON with ISO-8601 dates and a line
// feed. None when the reply cannot be encoded (a number JSON cannot hold, a
// date out of range, text that is not UTF-8): such a reply is never sent in
// part.
std::optional<std::string> helperReplyLine(const RPCResponse& reply);

// Writes the reply line to `fd`, or nothing when there is none. False when
// nothing could be written; the exit status of a mode does not depend on it.
bool writeHelperReply(int fd, const RPCResponse& reply);

}  // namespace tw
