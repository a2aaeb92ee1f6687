#include "controller/model/quorvane_model.hpp"

namespace tw {

std::optional<Profile> QuorvaneModel::committedProfile() { return std::nullopt; }

void QuorvaneModel::rememberScreens(const std::vector<Screen>& remembered) { (void)remembered; }

}  // namespace tw
