#pragma once

#include <string>
#include <vector>

#include "model/screen.hpp"

// The fixed orders in which the layout geometry walks screens and Macs.
// Screen order is ascending `screenOrderKey` in text order; Macs are ordered
// by their smallest connected key (`deviceKey`). All sorts are stable.
namespace tw::ApplyLayout {

// physicalID "|" device "|" uuid.
std::string screenOrderKey(const Screen& screen);

// `indexes` stably sorted by the screen order key of the screens they point at.
std::vector<int> sorted(std::vector<int> indexes, const std::vector<Screen>& screens);

// The screens themselves, stably sorted into screen order.
std::vector<Screen> inScreenOrder(std::vector<Screen> screens);

// The smallest screen order key among the connected screens of `device`, or
// the device identifier itself when it has none.
std::string deviceKey(const std::string& device, const std::vector<Screen>& screens);

// `devices` stably sorted by ascending `deviceKey`.
std::vector<std::string> inDeviceOrder(std::vector<std::string> devices, const std::vector<Screen>& screens);

}  // namespace tw::ApplyLayout
