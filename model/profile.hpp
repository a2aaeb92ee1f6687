#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/date.hpp"
#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "base/quorvane_error.hpp"
#include "model/display_text_size_preferences.hpp"
#include "model/frame.hpp"
#include "model/layout_attachment_reference.hpp"
#include "model/native_projection.hpp"
#include "model/peer.hpp"
#include "model/screen.hpp"

namespace tw {

// The desk edit last committed into a profile and how it ended: "applied",
// or "saved" when the arrangement was stored while its projection was still
// waiting for its cross-Mac links.
struct CommittedDeskEdit {
  std::string id;
  std::string outcome;

  friend bool operator==(const CommittedDeskEdit&, const CommittedDeskEdit&) = default;
};

// A saved arrangement of the desk. Maps are keyed by physical monitor
// identifier (or the "unregistered:" key) unless said otherwise.
struct Profile {
  std::string name;
  std::map<std::string, Frame> positions;
  std::map<std::string, std::string> aliases;
  std::vector<Peer> peers;
  Date updatedAt;
  std::optional<std::string> coordinateSpace;  // carried unchanged; no behaviour depends on it
  std::optional<std::map<std::string, Screen>> screenRecords;
  std::optional<std::string> appliedDeskEditID;
  std::optional<std::map<std::string, std::string>> identityBindings;  // screen key to physical identifier
  std::optional<NativeProjection> nativeProjection;
  std::optional<std::string> appliedDeskOutcome;
  std::optional<DisplayTextSizePreferences> textSizePreferences;
  std::optional<LayoutAttachmentReference> attachmentReference;

  // The committed desk edit, none when the profile names none. An outcome
  // other than "applied" or "saved" is refused: the profile cannot say what
  // became of the edit.
  Expected<std::optional<CommittedDeskEdit>, QuorvaneError> committedDeskEdit() const;

  static Profile fromJson(const json::Json& j, DateForm form);
  json::Json toJson(DateForm form) const;
};

}  // namespace tw
