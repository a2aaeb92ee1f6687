#pragma once

#include <optional>
#include <string>

#include "base/json_coding.hpp"
#include "desk/desk_edit.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

// The outcome of one helper request of a batch: its reply when the request
// completed, else the failure's description. Exactly one of the two is set.
struct DisplaySettingsReply {
  std::string address;  // the Mac it went to; "" is this Mac
  std::optional<RPCResponse> response;
  std::optional<std::string> error;
};

// A shared-desk settings edit handed to the coordinator Mac and not yet
// resolved: the one record that carries such an edit across a restart, in
// the pending settings file. Both members are required when read.
struct PendingShared {
  std::string address;  // the coordinator Mac, as helper requests take it
  DeskEdit edit;        // its `settings` carries the shared settings edit

  friend bool operator==(const PendingShared&, const PendingShared&) = default;

  static PendingShared fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
