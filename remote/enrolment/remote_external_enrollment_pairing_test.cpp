#include "remote/enrolment/remote_external_enrollment_pairing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/protocol/testing_remote_identities.hpp"

namespace tw {
namespace {

using testing::identityOf;
using testing::pinOf;

TEST(RemoteExternalEnrollmentPairing, MergePinsAppendsANewPinAndRefusesClashes) {
  const auto a = pinOf(identityOf(7, 8), {RemoteCapability::statusRead});
  const auto b = pinOf(identityOf(9, 10), {RemoteCapability::displayRead});
  auto aWider = a;
  aWider.caps.insert(RemoteCapability::displayWrite);

  EXPECT_EQ(RemoteExternalEnrollmentPairing::mergePins({}, a).value(), std::vector<RemotePin>{a});
  EXPECT_EQ(RemoteExternalEnrollmentPairing::mergePins({a}, b).value(), (std::vector<RemotePin>{a, b}));
  EXPECT_EQ(RemoteExternalEnrollmentPairing::mergePins({b, a}, a).value(), (std::vector<RemotePin>{b, a}));
  EXPECT_EQ(RemoteExternalEnrollmentPairing::mergePins({a}, aWider).error(), RemoteFailure::conflict);
  EXPECT_EQ(RemoteExternalEnrollmentPairing::mergePins({b, b}, a).error(), RemoteFailure::conflict);
  auto invalid = b;
  invalid.caps.clear();
  EXPECT_EQ(RemoteExternalEnrollmentPairing::mergePins({a}, invalid).error(), RemoteFailure::forbidden);
}

TEST(RemoteExternalEnrollmentPairing, ExistingReusesAPinForTheSameKeysAndNoMoreCapabilities) {
  const auto controller = identityOf(7, 8);
  const auto card = RemotePairingCard::make(controller, "controller").value();
  const auto pinned = pinOf(controller, {RemoteCapability::displayRead, RemoteCapability::statusRead});
  const auto other = pinOf(identityOf(9, 10), {RemoteCapability::statusRead});
  auto otherBox = card;
  otherBox.boxKey = identityOf(9, 10).boxKey();
  struct Case {
    const char* what;
    std::vector<RemotePin> pins;
    RemotePairingCard card;
    std::vector<std::string> caps;
    Expected<std::optional<RemotePin>, RemoteError> expected;
  };
  const Case cases[] = {
      {"fewer capabilities", {other, pinned}, card, {"status.read"}, std::optional(pinned)},
      {"the same capabilities", {pinned}, card, {"display.read", "status.read"}, std::optional(pinned)},
      {"a capability more", {pinned}, card, {"input.control", "status.read"}, Unexpected{RemoteError(RemoteFailure::conflict)}},
      {"a name that is no capability", {pinned}, card, {"status.read", "no.such"},
       Unexpected{RemoteError(RemoteFailure::conflict)}},
      {"another box key under the id", {pinned}, otherBox, {"status.read"},
       Unexpected{RemoteError(RemoteFailure::conflict)}},
      {"not pinned", {other}, card, {"status.read"}, std::optional<RemotePin>()},
      {"no pins", {}, card, {"status.read"}, std::optional<RemotePin>()},
  };
  for (const auto& c : cases) {
    const auto found = RemoteExternalEnrollmentPairing::existing(c.pins, c.card, c.caps);
    ASSERT_EQ(found.hasValue(), c.expected.hasValue()) << c.what;
    if (found) {
      EXPECT_EQ(*found, *c.expected) << c.what;
    } else {
      EXPECT_EQ(found.error(), c.expected.error()) << c.what;
    }
  }
}

// Runs commit over an int store, failing the step named `failing` (or none)
// and recording every step it runs.
std::vector<std::string> commitSteps(const std::string& failing, int secondRead = 1) {
  std::vector<std::string> steps;
  int reads = 0;
  const auto step = [&](const std::string& name) -> Expected<void, RemoteError> {
    steps.push_back(name);
    if (name == failing) return Unexpected{RemoteError(RemoteFailure::sessionChanged)};
    return {};
  };
  const auto result = RemoteExternalEnrollmentPairing::commit<int>(
      1,
      [&]() -> Expected<std::optional<int>, RemoteError> {
        const std::string name = "read" + std::to_string(++reads);
        if (auto done = step(name); !done) return Unexpected{done.error()};
        return std::optional<int>(reads == 1 ? 1 : secondRead);
      },
      [](int a, int b) { return a == b; }, [&](int) { return step("validate"); },
      [&](int value) -> Expected<int, RemoteError> {
        if (auto done = step("merge"); !done) return Unexpected{done.error()};
        return value + 1;
      },
      [&](int value) {
        EXPECT_EQ(value, 2);
        return step("write");
      },
      [&] { return step("admission"); });
  if (result) steps.push_back("= " + std::to_string(*result));
  return steps;
}

TEST(RemoteExternalEnrollmentPairing, CommitRunsItsStepsInOrderAndStopsAtTheFirstFailure) {
  const std::vector<std::string> all = {"admission", "read1", "validate", "merge", "admission", "read2",
                                        "validate",  "admission", "write", "= 2"};
  EXPECT_EQ(commitSteps(""), all);
  for (const std::string failing : {"admission", "read1", "validate", "merge", "read2", "write"}) {
    const auto steps = commitSteps(failing);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), failing);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "write"), failing == "write" ? 1 : 0) << failing;
  }
  // A second read that differs from the first writes nothing.
  const auto changed = commitSteps("", 5);
  EXPECT_EQ(changed.back(), "read2");
}

}  // namespace
}  // namespace tw
