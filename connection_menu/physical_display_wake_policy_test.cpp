#include "connection_menu/physical_display_wake_policy.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(PhysicalDisplayWakePolicyTest, PhysicalDevices) {
  struct Case {
    std::string transport;
    bool isVirtual;
    std::string product;
    bool physical;
  };
  for (const auto& c : std::vector<Case>{{"USB", false, "USB Keyboard", true},
                                         {"Bluetooth Low Energy", false, "Magic Mouse", true},
                                         {"bluetooth", false, "", true},
                                         {"SPI", false, "Apple Internal Keyboard / Trackpad", true},
                                         {"i2c", false, "", true},
                                         {"usb", false, "Virtual Keyboard", false},
                                         {"USB", false, "Some VIRTUAL pad", false},
                                         {"USB", true, "USB Keyboard", false},
                                         {"", false, "USB Keyboard", false},
                                         {"thunderbolt", false, "Dock Keyboard", false}}) {
    EXPECT_EQ(PhysicalDisplayWakePolicy::physical(c.transport, c.isVirtual, c.product), c.physical)
        << c.transport << " / " << c.product << " / " << c.isVirtual;
  }
}

TEST(PhysicalDisplayWakePolicyTest, HidActivity) {
  struct Case {
    uint32_t page, usage;
    int64_t value;
    bool relative;
    std::optional<std::string> kind;
  };
  for (const auto& c : std::vector<Case>{{0x07, 0x04, 1, false, "keyboard"},
                                         {0x07, 0xE7, 1, false, "keyboard"},
                                         {0x07, 0xE8, 1, false, std::nullopt},
                                         {0x07, 0x04, 0, false, std::nullopt},  // a key release
                                         {0x09, 0x01, 1, false, "button"},
                                         {0x09, 0x01, 0, false, std::nullopt},
                                         {0x01, 0x30, 3, true, "motion"},
                                         {0x01, 0x31, -2, true, "motion"},
                                         {0x01, 0x38, -1, true, "motion"},
                                         {0x01, 0x30, 0, true, std::nullopt},
                                         {0x01, 0x30, 500, false, std::nullopt},  // an absolute axis
                                         {0x0D, 0x42, 1, false, "touch"},
                                         {0x0D, 0x54, 2, false, "touch"},
                                         {0x0D, 0x30, 1, false, std::nullopt},
                                         {0x0C, 0xE9, 1, false, std::nullopt}}) {
    EXPECT_EQ(PhysicalDisplayWakePolicy::activityKind(c.page, c.usage, c.value, c.relative), c.kind)
        << std::hex << c.page << "/" << c.usage << " " << c.value;
  }
}

TEST(PhysicalDisplayWakePolicyTest, SystemActivity) {
  struct Case {
    int type;
    int64_t process;
    bool repeat;
    double dx, dy;
    uint64_t flags;
    bool auxiliaryDown;
    bool activity;
  };
  for (const auto& c : std::vector<Case>{{1, 0, false, 0, 0, 0, false, true},
                                         {1, 4242, false, 0, 0, 0, false, false},  // posted by a process
                                         {3, 0, false, 0, 0, 0, false, true},
                                         {25, 0, false, 0, 0, 0, false, true},
                                         {5, 0, false, 0, 0, 0, false, false},
                                         {5, 0, false, 1, 0, 0, false, true},
                                         {22, 0, false, 0, -1, 0, false, true},
                                         {27, 0, false, 0, 0, 0, false, false},
                                         {10, 0, false, 0, 0, 0, false, true},
                                         {10, 0, true, 0, 0, 0, false, false},
                                         {12, 0, false, 0, 0, 0x10000, false, false},  // Caps Lock alone
                                         {12, 0, false, 0, 0, 0x100000, false, true},
                                         {12, 0, false, 0, 0, 0x800000, false, true},
                                         {12, 0, false, 0, 0, 0, false, false},
                                         {14, 0, false, 0, 0, 0, true, true},
                                         {14, 0, false, 0, 0, 0, false, false},
                                         {11, 0, false, 0, 0, 0, false, false}}) {
    EXPECT_EQ(PhysicalDisplayWakePolicy::systemActivity(c.type, c.process, c.repeat, c.dx, c.dy, c.flags,
                                                        c.auxiliaryDown),
              c.activity)
        << "type " << c.type << " process " << c.process << " flags " << std::hex << c.flags;
  }
}

TEST(AppleTrackpadContactPolicyTest, ARestingFingerWakesOnlyOnceLiftedAndTouchedAgain) {
  AppleTrackpadContactPolicy policy;
  EXPECT_FALSE(policy.receive(1, 4, /*armed=*/false)) << "touching before arming";
  EXPECT_FALSE(policy.receive(1, 4, /*armed=*/true)) << "the same finger, still resting";
  EXPECT_FALSE(policy.receive(1, 2, true)) << "hovering";
  EXPECT_TRUE(policy.receive(2, 3, true)) << "another finger makes touch";
  EXPECT_FALSE(policy.receive(1, 7, true)) << "lifted out of range";
  EXPECT_TRUE(policy.receive(1, 4, true)) << "touching again";
  EXPECT_TRUE(policy.held.empty());
}

}  // namespace
}  // namespace tw
