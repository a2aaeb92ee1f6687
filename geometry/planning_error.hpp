#pragma once

#include <string_view>

namespace tw {

// The planner's refusal when the Macs do not form one edge-connected whole.
enum class PlanningError { disconnected };

// The user-facing description of a planning error.
constexpr std::string_view describe(PlanningError error) {
  switch (error) {
    case PlanningError::disconnected:
      return "Mac 사이의 화면 가장자리가 맞닿도록 배치해 주세요.";
  }
  return {};
}

}  // namespace tw
