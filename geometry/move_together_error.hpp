#pragma once

#include <string>

#include "base/quorvane_error.hpp"

namespace tw {

// A Mac without a helper cannot move its screens one by one, so every
// placement that would split them refuses with this one message.
inline QuorvaneError mustMoveTogetherError(const std::string& macName) {
  return QuorvaneError(macName + "에는 도우미가 없어 화면을 함께 이동해야 합니다.");
}

}  // namespace tw
