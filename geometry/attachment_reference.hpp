#pragma once

#include <optional>
#include <vector>

#include "model/layout_attachment_reference.hpp"
#include "model/screen.hpp"

// Building a `LayoutAttachmentReference` and telling whether it still
// describes the live screens. They live with the geometry, since both ask
// the arrangement validation, which the record's own layer cannot reach.
namespace tw::AttachmentReference {

// The reference of the connected screens, in order: given only for 1 to 128
// screens with distinct physical identifiers that form a valid arrangement.
std::optional<LayoutAttachmentReference> init(const std::vector<Screen>& screens);

// Whether the live screens are the reference's screens: version 1, the same
// number of connected screens, no repeated id or physical identifier on
// either side, a valid live arrangement, and every reference screen live
// under its id with the same identity, role and helper.
bool matchesTopology(const LayoutAttachmentReference& reference, const std::vector<Screen>& live);

}  // namespace tw::AttachmentReference
