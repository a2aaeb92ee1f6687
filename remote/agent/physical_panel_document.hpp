#pragma once

#include <cstddef>
#include <string_view>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "remote/agent/physical_panel_failure.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw::RemotePhysicalPanelProvider {

// A record read from a document that another process wrote: the strict
// reader first (size, depth, member count, duplicate names), whose refusal
// passes on, then the record's own decoding, whose failure passes on as a
// decoding error.
template <class Record>
Expected<Record, PhysicalPanelError> decodeDocument(std::string_view bytes, size_t maximum) {
  if (auto strict = RemoteJSON::object(bytes, maximum); !strict) return Unexpected{PhysicalPanelError(strict.error())};
  auto record = json::decode<Record>(bytes);
  if (!record) return Unexpected{PhysicalPanelError(RemoteError(RemoteError::Decoding{record.error()}))};
  return std::move(*record);
}

}  // namespace tw::RemotePhysicalPanelProvider
