#pragma once

#include <string_view>

#include "base/quorvane_error.hpp"

namespace tw {

// The one refusal of a layout write whose request does not fit its
// transaction: a missing field, a token that is not a UUID, a record of the
// other kind, a starting point that changed, another target, or a record
// already applied. One fixed message for all of them.
struct LayoutTransactionError {
  static constexpr std::string_view invalidMessage = "배치 변경 요청이 올바르지 않습니다.";

  static QuorvaneError invalid() { return QuorvaneError(std::string(invalidMessage)); }
};

}  // namespace tw
