#include "geometry/native_geometry.hpp"

#include <gtest/gtest.h>

#include "model/testing_screens.hpp"
#include "geometry/testing_messages.hpp"

namespace tw {
namespace {

constexpr char kChanged[] = "연결된 화면이 변경되었습니다. 다시 불러와 주세요.";

// Three 100 × 100 displays; the origins put them in a row by default.
struct NativePlan {
  std::vector<Screen> inventory = {testing::makeScreen("", "A", {0, 0, 100, 100}),
                                   testing::makeScreen("", "B", {0, 0, 100, 100}),
                                   testing::makeScreen("", "C", {0, 0, 100, 100})};
  std::vector<Origin> origins = {{"A", 0, 0}, {"B", 100, 0}, {"C", 200, 50}};

  std::string check() const {
    auto result = NativeGeometry::validate(origins, inventory);
    return result ? "accepted" : result.error().message;
  }
};

TEST(NativeGeometryTest, AcceptsThreeDisplaysInARow) { EXPECT_EQ(NativePlan().check(), "accepted"); }

TEST(NativeGeometryTest, RefusesAsItsRulesSay) {
  const struct {
    const char* what;
    void (*change)(NativePlan&);
    const char* message;
  } cases[] = {
      {"empty inventory", [](NativePlan& t) { t.inventory.clear(); }, "연결된 화면이 없습니다."},
      {"unknown UUID", [](NativePlan& t) { t.origins[2].uuid = "Z"; }, kChanged},
      {"missing middle origin", [](NativePlan& t) { t.origins.erase(t.origins.begin() + 1); }, kChanged},
      {"repeated origin", [](NativePlan& t) { t.origins.push_back(t.origins[0]); }, kChanged},
      {"repeated inventory UUID",
       [](NativePlan& t) {
         t.inventory[2].uuid = "A";
         t.origins[2].uuid = "A";
       },
       kChanged},
      {"zero width, checked before overlaps",
       [](NativePlan& t) {
         t.inventory[2].localFrame.width = 0;
         t.origins[1] = {"B", 50, 50};
       },
       "디스플레이 크기를 확인할 수 없습니다."},
      {"infinite height", [](NativePlan& t) { t.inventory[0].localFrame.height = INFINITY; },
       "디스플레이 크기를 확인할 수 없습니다."},
      {"overlap, even when also apart",
       [](NativePlan& t) {
         t.origins[1] = {"B", 99, 99};
         t.origins[2] = {"C", 900, 900};
       },
       testing::kOverlapBeforeApply},
      {"a 1-pt gap", [](NativePlan& t) { t.origins[2].x = 201; }, testing::kApart},
      {"corner only", [](NativePlan& t) { t.origins[2] = {"C", 200, 100}; }, testing::kApart},
  };
  for (const auto& c : cases) {
    NativePlan t;
    c.change(t);
    EXPECT_EQ(t.check(), c.message) << c.what;
  }
}

TEST(NativeGeometryTest, AnySharedStretchOfEdgeJoins) {
  NativePlan t;
  t.inventory.resize(2);
  t.origins = {{"B", -99, 100}, {"A", 0, 0}};  // one point of shared edge, stacked
  EXPECT_EQ(t.check(), "accepted");
  t.inventory.resize(1);
  t.origins = {{"A", -4000, 12345}};
  EXPECT_EQ(t.check(), "accepted");
}

}  // namespace
}  // namespace tw
