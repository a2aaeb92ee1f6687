#pragma once

#include <string_view>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/tools/local_mcp_readers.hpp"

namespace tw::LocalMCPTools {

// The arguments of one call of `name`, checked against the tool's exact key
// set and value rules: unsupported for a name outside the tool table (before
// the arguments are looked at), protocolError for any fault of them. A
// mutating tool needs a lower-case version-4 "operationId", a reading tool
// must not carry one. The arguments come back as they came, except that
// "twk_display_modes" gets "offset" and "limit" as integers, with their
// defaults filled in. Pure; any thread.
Expected<Object, RemoteError> validate(std::string_view name, const Object& args);

}  // namespace tw::LocalMCPTools
