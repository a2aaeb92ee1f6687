#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

// The one form in which work is asked of a Mac, whoever asks: the remote
// host, the local control channel, the dispatcher and the grants all look
// actions up in the one table `schema`. Parsing checks names, capability and
// key sets only; the argument values belong to the Part that executes the
// action. Pure; the tables are built once and any thread may read them.
struct RemoteCommand {
  static constexpr size_t maximumBytes = 61'440;

  // One action's entry: its capability, the exact set of its argument keys
  // and whether it changes anything.
  struct Entry {
    RemoteCapability capability;
    std::set<std::string_view> argumentKeys;
    bool mutation = false;
  };

  std::string action;
  RemoteJSON::Object arguments;            // as decoded, values unchanged
  std::optional<std::string> operationId;  // present exactly for a mutation
  bool mutation = false;

  // The 31 actions.
  static const std::map<std::string_view, Entry>& schema();
  // The ten actions of the first protocol version.
  static const std::set<std::string_view>& legacy();

  // Parses one command document that arrived under `cap`. `limited` over
  // 61,440 bytes; `unsupported` for an action outside the table, `forbidden`
  // for an action of another capability, and `protocolError` for every other
  // defect, checked in the order peers rely on.
  static Expected<RemoteCommand, RemoteError> parse(std::string_view document, RemoteCapability cap);

  // An action outside the first protocol version: one that needs the user's
  // approval of controls.
  bool expanded() const { return !legacy().contains(action); }
};

}  // namespace tw
