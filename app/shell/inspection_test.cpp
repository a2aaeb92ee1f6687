#include "app/shell/inspection.hpp"

#include <gtest/gtest.h>

#include "controller/model/testing_model.hpp"

namespace tw {
namespace {

class InspectionTest : public testing::LocalMacModelTest {
 protected:
  // Runs the mode to its end; what it printed on each stream, and its status.
  struct Printed {
    std::string out;
    std::string err;
    int status = -1;
  };
  Printed inspect(QuorvaneModel& model) {
    Printed printed;
    auto done = start(InspectionMode::run(
        &model, [&](std::string_view bytes) { printed.out += bytes; },
        [&](std::string_view bytes) { printed.err += bytes; }));
    EXPECT_TRUE(finish(done, std::chrono::milliseconds(100)));
    if (*done) printed.status = **done;
    return printed;
  }

  static std::vector<std::string> keys(const std::string& document) {
    std::vector<std::string> list;
    const auto parsed = json::Json::parse(document);
    for (const auto& [key, value] : parsed.items()) list.push_back(key);
    return list;
  }
};

TEST_F(InspectionTest, PrintsTheRefreshedModelAsOneCompactLine) {
  auto& model = make();
  const auto printed = inspect(model);
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.err, "");
  ASSERT_FALSE(printed.out.empty());
  EXPECT_EQ(printed.out.back(), '\n');
  EXPECT_EQ(printed.out.find('\n'), printed.out.size() - 1);
  EXPECT_EQ(printed.out.find(' '), std::string::npos);
  // No coordinator, no error and no notice: those keys are left out. This
  // Mac coordinates its own desk, whose revision it read.
  EXPECT_EQ(keys(printed.out),
            (std::vector<std::string>{"revision", "screens", "actual", "aliases", "autoRestorePending", "baseline",
                                      "routingPending"}));
  const auto document = json::Json::parse(printed.out);
  ASSERT_EQ(document["screens"].size(), 1u);
  EXPECT_EQ(document["screens"][0]["uuid"], "A1");
  EXPECT_EQ(document["actual"].size(), 1u);
}

TEST_F(InspectionTest, AReadThatFailedPrintsItsErrorAndEndsWithOne) {
  auto& model = make();
  failRead_ = true;
  const auto printed = inspect(model);
  EXPECT_EQ(printed.status, 1);
  ASSERT_FALSE(printed.out.empty());
  const auto document = json::Json::parse(printed.out);
  ASSERT_TRUE(document.contains("error"));
  EXPECT_EQ(document["error"], *model.error.get());
}

TEST_F(InspectionTest, KeysFollowTheRecordsOrderWithEveryMemberPresent) {
  Inspection inspection{.coordinator = "ops@studio.local",
                        .revision = "7",
                        .aliases = {{"edid:a", "왼쪽"}},
                        .error = "실패",
                        .pending = "대기",
                        .autoRestorePending = true,
                        .routingPending = true};
  EXPECT_EQ(keys(inspection.toJson().dump()),
            (std::vector<std::string>{"coordinator", "revision", "screens", "actual", "aliases", "error", "pending",
                                      "autoRestorePending", "baseline", "routingPending"}));
}

TEST_F(InspectionTest, ADocumentThatCannotBeEncodedIsAFailureNotASilentSuccess) {
  auto& model = make();
  auto screen = local_.globalScreens.front();
  screen.frame.width = std::numeric_limits<double>::infinity();
  local_.globalScreens = local_.localScreens = {screen};
  const auto printed = inspect(model);
  EXPECT_EQ(printed.status, 1);
  EXPECT_EQ(printed.out, "");
  EXPECT_FALSE(printed.err.empty());
}

}  // namespace
}  // namespace tw
