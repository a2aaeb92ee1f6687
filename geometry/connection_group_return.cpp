#include "geometry/connection_group_return.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "geometry/display_priority.hpp"

namespace tw::ConnectionGroupReturn {

bool builtIn(const Screen& screen) {
  if (screen.hardware) return screen.hardware->builtIn;
  static constexpr std::array<std::string_view, 5> kBuiltInNames = {
      "Built-in Retina Display", "Built-in Display", "Color LCD", "내장 Retina 디스플레이", "내장 디스플레이"};
  return DisplayPriority::builtIn(screen) ||
         std::find(kBuiltInNames.begin(), kBuiltInNames.end(), screen.name) != kBuiltInNames.end();
}

}  // namespace tw::ConnectionGroupReturn
