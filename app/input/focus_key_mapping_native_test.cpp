#include "app/input/focus_key_mapping_native.hpp"

#include <gtest/gtest.h>

#include "app/input/testing_hid_services.hpp"
#include "platform/sim/input/sim_hid_event_system.hpp"

namespace tw {
namespace {

using testing::kOwnDestination;
using testing::kOwnSource;
using testing::mappingEntry;
using testing::typedMappingOf;

constexpr const char* kCannotOpen = "방해금지 모드 키 설정을 열지 못했습니다.";
constexpr const char* kListUnreadable = "키보드 목록을 읽지 못했습니다.";
constexpr const char* kUnreadable = "기존 키보드 설정을 안전하게 읽지 못했습니다.";
constexpr const char* kNotApplied = "방해금지 모드 키 설정을 적용하지 못했습니다.";

const auto kOther = mappingEntry(30064771302, 30064771303);
const auto kOwn = mappingEntry(kOwnSource, kOwnDestination);

class FocusKeyMappingNativeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }

  // A fresh look at the Mac, as a new process would take it.
  FocusKeyMappingNative& native() {
    events_.emplace(mac_.home());
    native_.emplace(*events_);
    return *native_;
  }
  void sim(const std::vector<std::string>& words) { ASSERT_EQ(mac_.sim(words).exit, 0) << mac_.sim(words).err; }

  testing::HidServicesMac mac_;
  std::optional<platform::sim::SimHidEventSystem> events_;
  std::optional<FocusKeyMappingNative> native_;
};

TEST_F(FocusKeyMappingNativeTest, FailuresToReachOrReadTheServices) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> staging;
    const char* message;
  };
  const Case cases[] = {
      {"IOKit missing", {{"mac", "set", "framework", "IOKit", "false"}}, kCannotOpen},
      {"an entry point missing",
       {{"mac", "set", "framework", "hidEventSystem", "missingSymbol:IOHIDServiceClientSetProperty"}},
       kCannotOpen},
      {"the service list", {{"fault", "add", "api:hid.services", "--status", "1"}}, kListUnreadable},
      {"a text value", {{"hid", "service", "add", "--keyboard", "--registry-id", "5", "--mapping", R"({"string":"x"})"}},
       kUnreadable},
      {"an entry without its destination",
       {{"hid", "service", "add", "--keyboard", "--registry-id", "5", "--mapping",
         R"({"array":[{"dict":{"HIDKeyboardModifierMappingSrc":{"uint":7}}}]})"}},
       kUnreadable},
      {"an empty entry",
       {{"hid", "service", "add", "--consumer", "--registry-id", "5", "--mapping", R"({"array":[{"dict":{}}]})"}},
       kUnreadable},
      {"a negative number",
       {{"hid", "service", "add", "--keyboard", "--registry-id", "5", "--mapping",
         R"({"array":[{"dict":{"HIDKeyboardModifierMappingSrc":{"int":-1},"HIDKeyboardModifierMappingDst":{"uint":1}}}]})"}},
       kUnreadable},
      {"the key mapped already",
       {{"hid", "service", "add", "--keyboard", "--registry-id", "5", "--mapping",
         typedMappingOf({mappingEntry(kOwnSource, 7)}).dump()}},
       "방해금지 모드 키에 다른 키 설정이 있습니다. 기존 설정을 해제한 뒤 다시 선택해 주세요."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::HidServicesMac mac;
    ASSERT_TRUE(mac.initialized());
    for (const auto& words : c.staging) ASSERT_EQ(mac.sim(words).exit, 0) << mac.sim(words).err;
    platform::sim::SimHidEventSystem events(mac.home());
    FocusKeyMappingNative native(events);
    const auto prepared = native.prepare();
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message, c.message);
  }
}

TEST_F(FocusKeyMappingNativeTest, OnlyKeyboardsWithAUsableIdentifierQualifyEachOnce) {
  mac_.addService("--keyboard", "0");
  mac_.addService("--keyboard", "none");
  mac_.addService("--keyboard", "text");
  mac_.addService("", "40");  // neither a keyboard nor consumer control
  const auto first = mac_.addService("--keyboard", "21", typedMappingOf({kOther}));
  const auto twin = mac_.addService("--consumer", "21");
  const auto consumer = mac_.addService("--consumer", "34");
  const auto hidBefore = mac_.hid();

  EXPECT_EQ(native().prepare().value(), (std::vector<uint64_t>{21, 34}));
  EXPECT_EQ(mac_.hid(), hidBefore) << "prepare writes nothing";

  EXPECT_EQ(native().acquire({21, 34, 40}).value(), (std::vector<uint64_t>{21, 34}));
  EXPECT_EQ(mac_.mappingOf(first), typedMappingOf({kOther, kOwn}));
  EXPECT_EQ(mac_.mappingOf(twin), nullptr) << "the second service of one identifier is left alone";
  EXPECT_EQ(mac_.mappingOf(consumer), typedMappingOf({kOwn}));
  const auto hid = mac_.hid();
  for (const auto& service : hid["services"]) {
    if (service["service"] != first && service["service"] != consumer) {
      EXPECT_EQ(service["UserKeyMapping"], nullptr) << service.dump();
    }
  }

  EXPECT_TRUE(native().release({21, 34}));
  EXPECT_EQ(mac_.mappingOf(first), typedMappingOf({kOther}));
  EXPECT_EQ(mac_.mappingOf(consumer), typedMappingOf({}));
  EXPECT_EQ(native().acquire({34}).value(), std::vector<uint64_t>{34}) << "only the set asked for";
  EXPECT_EQ(mac_.mappingOf(first), typedMappingOf({kOther}));
}

TEST_F(FocusKeyMappingNativeTest, WritesThatDoNotTakeEffect) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> modes;
    std::optional<std::vector<uint64_t>> acquired;  // none: fails
  };
  const Case cases[] = {
      {"one keyboard refuses and keeps its value", {{"reportFailureUnchanged", "--service", "2"}}, {{21}}},
      {"all refuse", {{"reportFailureUnchanged"}}, {{}}},
      {"reported done without effect", {{"reportSuccessNoEffect", "--service", "2"}}, std::nullopt},
      {"reported failed yet changed", {{"reportFailureChanged", "--service", "2"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::HidServicesMac mac;
    ASSERT_TRUE(mac.initialized());
    const auto first = mac.addService("--keyboard", "21", typedMappingOf({kOther}));
    const auto second = mac.addService("--keyboard", "34");
    ASSERT_EQ(second, 2u);
    for (auto words : c.modes) {
      words.insert(words.begin(), {"hid", "write-mode"});
      ASSERT_EQ(mac.sim(words).exit, 0);
    }
    platform::sim::SimHidEventSystem events(mac.home());
    FocusKeyMappingNative native(events);
    const auto acquired = native.acquire({21, 34});
    if (c.acquired) {
      ASSERT_TRUE(acquired) << acquired.error().message;
      EXPECT_EQ(*acquired, *c.acquired);
      continue;
    }
    ASSERT_FALSE(acquired);
    EXPECT_EQ(acquired.error().message, kNotApplied);
    EXPECT_EQ(mac.mappingOf(first), typedMappingOf({kOther})) << "the keyboard mapped before was restored";
  }
}

TEST_F(FocusKeyMappingNativeTest, ReleaseOfServicesThatHaveGoneVisitsNothing) {
  const auto keyboard = mac_.addService("--keyboard", "21", typedMappingOf({kOther, kOwn}));
  const auto generation = mac_.hid()["generation"];
  EXPECT_TRUE(native().release({99, 100}));
  EXPECT_TRUE(native().release({}));
  EXPECT_EQ(mac_.hid()["generation"], generation);
  EXPECT_EQ(mac_.mappingOf(keyboard), typedMappingOf({kOther, kOwn}));

  sim({"hid", "write-mode", "reportFailureUnchanged"});
  EXPECT_FALSE(native().release({21})) << "a refused write";
  sim({"hid", "reboot"});
  EXPECT_EQ(mac_.mappingOf(keyboard), nullptr);
}

}  // namespace
}  // namespace tw
