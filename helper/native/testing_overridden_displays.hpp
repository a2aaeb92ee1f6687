#pragma once

#include <map>
#include <optional>
#include <vector>

#include "platform/mac/displays/displays.hpp"

namespace tw::testing {

// Real displays (the simulated Mac's), with the display list, an origin or a
// mode list replaced where a test needs what the simulated Mac never reports.
class OverriddenDisplays final : public platform::Displays {
 public:
  explicit OverriddenDisplays(const platform::Displays& real) : real_(real) {}

  using Displays::online;
  platform::DisplayListing online() const override {
    if (!nextListings.empty()) {
      auto listing = nextListings.front();
      nextListings.erase(nextListings.begin());
      return listing;
    }
    return onlineOverride ? *onlineOverride : real_.online();
  }
  platform::DisplayListing active() const override { return real_.active(); }
  std::optional<platform::DisplayFacts> facts(uint32_t n) const override {
    auto facts = real_.facts(n);
    if (facts && originXOverride) facts->bounds.x = *originXOverride;
    return facts;
  }
  std::vector<platform::DisplayMode> modes(uint32_t n, bool all) const override {
    const auto it = modesOverride.find(n);
    return it != modesOverride.end() ? it->second : real_.modes(n, all);
  }
  std::optional<platform::DisplayMode> currentMode(uint32_t n) const override { return real_.currentMode(n); }
  std::vector<platform::RegistryService> registry(uint32_t n) const override { return real_.registry(n); }
  std::vector<platform::ScreenEntry> screens() const override { return real_.screens(); }

  mutable std::vector<platform::DisplayListing> nextListings;  // answered first, one per call
  std::optional<platform::DisplayListing> onlineOverride;      // then this, for every call
  std::optional<double> originXOverride;
  std::map<uint32_t, std::vector<platform::DisplayMode>> modesOverride;

 private:
  const platform::Displays& real_;
};

}  // namespace tw::testing
