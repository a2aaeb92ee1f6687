#include "helper/native/display_hardware_probe.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/json_coding.hpp"
#include "platform/mac/displays/core_display.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/displays/registry.hpp"
#include "platform/sim/state/edid.hpp"

namespace tw {
namespace {

class ProbeDisplays final : public platform::Displays {
 public:
  std::vector<platform::DisplayFacts> all;
  platform::DisplayListing online() const override {
    platform::DisplayListing listing;
    for (const auto& d : all) listing.numbers.push_back(d.number);
    return listing;
  }
  platform::DisplayListing active() const override { return online(); }
  std::optional<platform::DisplayFacts> facts(uint32_t number) const override {
    for (const auto& d : all) {
      if (d.number == number) return d;
    }
    return std::nullopt;
  }
  std::vector<platform::DisplayMode> modes(uint32_t, bool) const override { return {}; }
  std::optional<platform::DisplayMode> currentMode(uint32_t) const override { return std::nullopt; }
  std::vector<platform::RegistryService> registry(uint32_t) const override { return {}; }
  std::vector<platform::ScreenEntry> screens() const override { return {}; }
};

class ProbeRegistry final : public platform::Registry {
 public:
  std::map<std::string, std::vector<json::Json>> byClass;
  mutable int lookups = 0;
  std::optional<std::vector<platform::RegistryService>> services(const std::string& serviceClass) const override {
    ++lookups;
    std::vector<platform::RegistryService> out;
    const auto found = byClass.find(serviceClass);
    if (found != byClass.end()) {
      for (const auto& properties : found->second) out.push_back({serviceClass, properties});
    }
    return out;
  }
};

class ProbeCoreDisplay final : public platform::CoreDisplay {
 public:
  std::map<uint32_t, json::Json> info;
  std::optional<nlohmann::ordered_json> infoDictionary(uint32_t display) const override {
    const auto found = info.find(display);
    if (found == info.end()) return std::nullopt;
    return found->second;
  }
};

platform::DisplayFacts probeFacts(uint32_t number, bool builtIn, uint32_t serial, double widthMM, double heightMM) {
  platform::DisplayFacts facts;
  facts.number = number;
  facts.builtIn = builtIn;
  facts.vendor = 0x10AC;
  facts.model = builtIn ? 1 : 41000;
  facts.serial = serial;
  facts.widthMM = widthMM;
  facts.heightMM = heightMM;
  facts.bounds = {0, 0, 1920, 1080};
  return facts;
}

// A display service's properties as the registry describes a panel.
json::Json serviceOf(const platform::DisplayFacts& facts, int64_t widthCM, int64_t heightCM, int64_t pixelWidth,
                     int64_t pixelHeight) {
  return {{"external", !facts.builtIn},
          {"DisplayAttributes",
           {{"ProductAttributes",
             {{"LegacyManufacturerID", facts.vendor}, {"ProductID", facts.model}, {"SerialNumber", facts.serial}}},
            {"MaxHorizontalImageSize", widthCM},
            {"MaxVerticalImageSize", heightCM},
            {"NativeFormatHorizontalPixels", pixelWidth},
            {"NativeFormatVerticalPixels", pixelHeight}}}};
}

json::Json edidOf(const platform::DisplayFacts& facts, double widthMM, double heightMM, int64_t w, int64_t h) {
  return json::Json::binary(platform::sim::makeEdid(
      {facts.vendor, facts.model, facts.serial, widthMM, heightMM, w, h, 60, "Probe"}));
}

class DisplayHardwareProbeTest : public ::testing::Test {
 protected:
  DisplayHardwareProbe probe() const { return DisplayHardwareProbe({displays_, registry_, &coreDisplay_}); }
  std::vector<uint32_t> online() const { return displays_.online().numbers; }

  ProbeDisplays displays_;
  ProbeRegistry registry_;
  ProbeCoreDisplay coreDisplay_;
};

TEST_F(DisplayHardwareProbeTest, TheDisplaySystemsSizeIsAnEstimateAt72PerInch) {
  displays_.all = {probeFacts(1, false, 5, 677.3, 381.0), probeFacts(2, false, 6, 600, 340)};
  const auto estimated = probe().hardware(1, online());
  EXPECT_EQ(estimated.sizeEstimated, true);
  EXPECT_FALSE(estimated.physicalSizeSource);
  EXPECT_EQ(estimated.widthMM, 677.3);
  const auto stated = probe().hardware(2, online());
  EXPECT_EQ(stated.sizeEstimated, false);
  EXPECT_EQ(stated.physicalSizeSource, "coreGraphics");
  EXPECT_EQ(stated.pixelWidth, 0);
  EXPECT_FALSE(stated.pixelSizeSource);

  // A usable registry size replaces either.
  registry_.byClass["IOMobileFramebuffer"] = {serviceOf(displays_.all[1], 60, 34, 2560, 1440)};
  const auto registered = probe().hardware(2, online());
  EXPECT_EQ(registered.widthMM, 600);
  EXPECT_EQ(registered.physicalSizeSource, "registryCentimeters");
  EXPECT_EQ(registered.sizeEstimated, false);
  EXPECT_EQ(registered.pixelWidth, 2560);
}

TEST_F(DisplayHardwareProbeTest, MatchesOnlyWhatNamesOneDisplay) {
  // Twin monitors reporting serial 0 cannot be told apart.
  displays_.all = {probeFacts(1, false, 0, 600, 340), probeFacts(2, false, 0, 600, 340)};
  registry_.byClass["IOMobileFramebuffer"] = {serviceOf(displays_.all[0], 60, 34, 2560, 1440)};
  for (const uint32_t twin : {1u, 2u}) {
    const auto hardware = probe().hardware(twin, online());
    EXPECT_EQ(hardware.pixelWidth, 0);
    EXPECT_EQ(hardware.pixelHeight, 0);
    EXPECT_FALSE(hardware.pixelSizeSource);
    EXPECT_EQ(hardware.physicalSizeSource, "coreGraphics");
  }

  // One monitor described by two services and one EDID block (exposed by
  // both): the registry matches nothing, the EDID supplies size and pixels.
  displays_.all = {probeFacts(1, true, 0, 300, 200), probeFacts(2, false, 77, 600, 340)};
  const auto edid = edidOf(displays_.all[1], 597, 336, 3840, 2160);
  json::Json withEdid = serviceOf(displays_.all[1], 60, 34, 2560, 1440);
  withEdid["EDID"] = edid;
  registry_.byClass = {{"IOMobileFramebuffer", {withEdid}}, {"IODisplayConnect", {withEdid}}};
  const auto monitor = probe().hardware(2, online());
  EXPECT_EQ(monitor.widthMM, 597);
  EXPECT_EQ(monitor.heightMM, 336);
  EXPECT_EQ(monitor.pixelWidth, 3840);
  EXPECT_EQ(probe().edids().size(), 1u) << "one block seen twice is parsed once";

  // A built-in display never takes EDID facts.
  json::Json builtInEdid = json::Json::object();
  builtInEdid["EDID"] = edidOf(displays_.all[0], 330, 210, 3024, 1964);
  registry_.byClass = {{"IOMobileFramebuffer", {builtInEdid}}};
  const auto panel = probe().hardware(1, online());
  EXPECT_TRUE(panel.builtIn);
  EXPECT_EQ(panel.pixelWidth, 0);
  EXPECT_EQ(panel.widthMM, 300);
}

TEST_F(DisplayHardwareProbeTest, OneProbeWalksTheRegistryOnce) {
  displays_.all = {probeFacts(1, true, 0, 300, 200), probeFacts(2, false, 1, 600, 340), probeFacts(3, false, 2, 600, 340)};
  const auto once = probe();
  for (const uint32_t display : online()) (void)once.hardware(display, online());
  EXPECT_EQ(registry_.lookups, 3) << "one lookup per service class";
}

TEST_F(DisplayHardwareProbeTest, VirtualDisplaysAreKnownOnlyFromZeroOrOne) {
  const struct {
    std::optional<json::Json> dictionary;
    std::optional<bool> virtualDisplay;
  } cases[] = {
      {json::Json{{"kCGDisplayIsVirtualDevice", 0}}, false},
      {json::Json{{"kCGDisplayIsVirtualDevice", 1}}, true},
      {json::Json{{"kCGDisplayIsVirtualDevice", 1.0}}, true},
      {json::Json{{"kCGDisplayIsVirtualDevice", 0.5}}, std::nullopt},
      {json::Json{{"kCGDisplayIsVirtualDevice", "1"}}, std::nullopt},
      {json::Json::object(), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayHardwareProbe::virtualClassification(c.dictionary), c.virtualDisplay)
        << (c.dictionary ? c.dictionary->dump() : "none");
  }
  displays_.all = {probeFacts(1, true, 0, 300, 200)};
  coreDisplay_.info[1] = {{"kCGDisplayIsVirtualDevice", 1}};
  EXPECT_EQ(probe().isVirtual(1), true);
  EXPECT_EQ(DisplayHardwareProbe({displays_, registry_, nullptr}).isVirtual(1), std::nullopt) << "no library";
}

}  // namespace
}  // namespace tw
