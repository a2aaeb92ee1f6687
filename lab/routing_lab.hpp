#pragma once

namespace tw::RoutingLab {

// The title of the fixture window, by which its Accessibility handle finds it.
inline constexpr const char* fixtureTitle = "Tarnwick 이동 시험";

}  // namespace tw::RoutingLab
