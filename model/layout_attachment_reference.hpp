#pragma once

#include <cstdint>
#include <vector>

#include "base/json_coding.hpp"
#include "model/screen.hpp"

namespace tw {

// The reference arrangement that edge attachment measures against, saved with
// a profile. A reference of any version other than 1 matches nothing.
struct LayoutAttachmentReference {
  int64_t version = 1;
  std::vector<Screen> screens;  // the connected screens of the reference, in order

  friend bool operator==(const LayoutAttachmentReference&, const LayoutAttachmentReference&) = default;

  static LayoutAttachmentReference fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
