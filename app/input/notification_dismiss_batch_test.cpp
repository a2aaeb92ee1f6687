#include "app/input/notification_dismiss_batch.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/input/notification_dismiss_requests.hpp"

namespace tw {
namespace {

using namespace notification_dismiss_messages;

// A scripted candidate: its key and which of the notifications of that key it is.
struct Scripted {
  std::string key;
  int copy = 0;
};
using ScriptedSnapshot = NotificationDismissBatch::Snapshot<Scripted>;

ScriptedSnapshot shows(std::vector<std::string> keys) {
  ScriptedSnapshot snapshot;
  for (auto& key : keys) snapshot.candidates.push_back({std::move(key), 0});
  return snapshot;
}
const ScriptedSnapshot kUnreliable{{}, false};

std::vector<std::string> numberedKeys(const std::string& prefix, int count) {
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) keys.push_back(prefix + std::to_string(i));
  return keys;
}

// Plays one run: the snapshots in turn (the last one again once they run
// out), the answers of `allowsActions` in turn (true once they run out), a
// clock that moves only by the pause and by the time each perform takes,
// and a record of every call.
struct Script {
  std::vector<ScriptedSnapshot> snapshots;
  std::vector<bool> allows;
  double pauseStep = 0.5;
  // Seconds the perform of pass i (0-based) takes.
  std::map<int, double> performTakes;

  double clock = 0;
  std::vector<std::string> calls;
  std::vector<std::vector<Scripted>> performed;

  DismissReport run() {
    size_t nextSnapshot = 0;
    size_t nextAllows = 0;
    return NotificationDismissBatch::run<Scripted>(
        [&] {
          calls.push_back("snapshot");
          const auto& snapshot = snapshots[std::min(nextSnapshot++, snapshots.size() - 1)];
          return snapshot;
        },
        [](const Scripted& candidate) { return candidate.key; },
        [&] {
          calls.push_back("allows");
          return nextAllows < allows.size() ? allows[nextAllows++] : true;
        },
        [&](const std::vector<Scripted>& pending) {
          std::string call = "perform";
          for (const auto& candidate : pending) call += " " + candidate.key + "#" + std::to_string(candidate.copy);
          calls.push_back(pending.size() <= 8 ? call : "perform " + std::to_string(pending.size()));
          if (const auto takes = performTakes.find(static_cast<int>(performed.size())); takes != performTakes.end()) {
            clock += takes->second;
          }
          performed.push_back(pending);
        },
        [&] {
          calls.push_back("now " + std::to_string(clock).substr(0, 3));
          return clock;
        },
        [&] {
          calls.push_back("pause");
          clock += pauseStep;
        });
  }
};

struct RunCase {
  const char* name;
  Script script;
  DismissReport report;
  std::vector<std::string> calls;
};

TEST(NotificationDismissBatchTest, RunsPassesAsScripted) {
  ScriptedSnapshot twoOfOneKey;
  twoOfOneKey.candidates = {{"a", 1}, {"a", 2}};
  const RunCase cases[] = {
      {"an unreliable first scan acts on nothing",
       {.snapshots = {kUnreliable}},
       DismissReport::failure(kNoAnswer, 0),
       {"snapshot"}},
      {"nothing on screen: success without reading the clock",
       {.snapshots = {shows({})}},
       {true, 0, "현재 떠 있는 알림이 없습니다"},
       {"snapshot"}},
      {"three that close: one perform in snapshot order, no pause before the empty rescan",
       {.snapshots = {shows({"a", "b", "c"}), shows({})}},
       {true, 3, "알림 또는 스택 3개를 닫았습니다"},
       {"snapshot", "allows", "perform a#0 b#0 c#0", "now 0.0", "now 0.0", "snapshot"}},
      {"one that stays is acted on once; passes pause until the deadline",
       {.snapshots = {shows({"a"})}},
       DismissReport::failure(kSomeRemain, 1),
       {"snapshot", "allows", "perform a#0", "now 0.0", "now 0.0", "snapshot", "pause", "now 0.5", "snapshot",
        "pause", "now 1.0", "snapshot", "pause", "now 1.5", "snapshot", "pause", "now 2.0"}},
      {"one that appears after the first pass is acted on later and counted",
       {.snapshots = {shows({"a"}), shows({"a", "b"}), shows({})}},
       DismissReport::success(2),
       {"snapshot", "allows", "perform a#0", "now 0.0", "now 0.0", "snapshot", "pause", "allows", "perform b#0",
        "now 0.5", "snapshot"}},
      {"actions refused on the second pass: the count holds its new keys",
       {.snapshots = {shows({"a"}), shows({"a", "b", "c"})}, .allows = {true, false}},
       DismissReport::failure(kStateChanged, 3),
       {"snapshot", "allows", "perform a#0", "now 0.0", "now 0.0", "snapshot", "pause", "allows"}},
      {"actions refused at once",
       {.snapshots = {shows({"a", "b"})}, .allows = {false}},
       DismissReport::failure(kStateChanged, 2),
       {"snapshot", "allows"}},
      {"rescans that stay unreliable pause between tries until the deadline",
       {.snapshots = {shows({"a"}), kUnreliable}},
       DismissReport::failure(kNoAnswer, 1),
       {"snapshot", "allows", "perform a#0", "now 0.0", "now 0.0", "snapshot", "now 0.0", "pause", "snapshot",
        "now 0.5", "pause", "snapshot", "now 1.0", "pause", "snapshot", "now 1.5", "pause", "snapshot", "now 2.0"}},
      {"an unreliable rescan that recovers goes on",
       {.snapshots = {shows({"a"}), kUnreliable, shows({})}},
       DismissReport::success(1),
       {"snapshot", "allows", "perform a#0", "now 0.0", "now 0.0", "snapshot", "now 0.0", "pause", "snapshot"}},
      {"two candidates of one key: counted once, both performed",
       {.snapshots = {twoOfOneKey, shows({})}},
       DismissReport::success(1),
       {"snapshot", "allows", "perform a#1 a#2", "now 0.0", "now 0.0", "snapshot"}},
      {"a pass whose actions end after the deadline fails without looking again",
       {.snapshots = {shows({"a"}), shows({"a", "b"}), shows({})}, .performTakes = {{1, 3.0}}},
       DismissReport::failure(kSomeRemain, 2),
       {"snapshot", "allows", "perform a#0", "now 0.0", "now 0.0", "snapshot", "pause", "allows", "perform b#0",
        "now 3.5"}},
  };
  for (auto testCase : cases) {
    SCOPED_TRACE(testCase.name);
    EXPECT_EQ(testCase.script.run(), testCase.report);
    EXPECT_EQ(testCase.script.calls, testCase.calls);
  }
}

TEST(NotificationDismissBatchTest, ActsOnAtMost256KeysPerRun) {
  const auto first = numberedKeys("a", 200);
  auto withNew = [&](int count) {
    auto keys = first;
    for (auto& key : numberedKeys("b", count)) keys.push_back(key);
    return shows(keys);
  };
  {
    SCOPED_TRACE("257 in the first scan");
    Script script{.snapshots = {shows(numberedKeys("a", 257))}};
    EXPECT_EQ(script.run(), DismissReport::failure(kSomeRemain, 257));
    EXPECT_TRUE(script.performed.empty());
  }
  {
    SCOPED_TRACE("200, then 56 new: 256 in all");
    Script script{.snapshots = {shows(first), withNew(56), shows({})}};
    EXPECT_EQ(script.run(), DismissReport::success(256));
    ASSERT_EQ(script.performed.size(), 2u);
    EXPECT_EQ(script.performed[0].size(), 200u);
    EXPECT_EQ(script.performed[1].size(), 56u);
    EXPECT_EQ(script.performed[1].front().key, "b0");
  }
  {
    SCOPED_TRACE("200, then 57 new");
    Script script{.snapshots = {shows(first), withNew(57), shows({})}};
    EXPECT_EQ(script.run(), DismissReport::failure(kSomeRemain, 257));
    EXPECT_EQ(script.performed.size(), 1u);
  }
}

TEST(DismissReportTest, SaysWhatTheRunDid) {
  EXPECT_EQ(DismissReport::success(0), (DismissReport{true, 0, "현재 떠 있는 알림이 없습니다"}));
  EXPECT_EQ(DismissReport::success(3), (DismissReport{true, 3, "알림 또는 스택 3개를 닫았습니다"}));
  // Plain digits whatever the locale: no grouping.
  EXPECT_EQ(DismissReport::success(1234).message, "알림 또는 스택 1234개를 닫았습니다");
  EXPECT_EQ(DismissReport::failure(kSomeRemain, 2), (DismissReport{false, 2, kSomeRemain}));
}

// Which worker handled which items, in the order each handled them.
std::map<std::thread::id, std::vector<int>> itemsByWorker(int count, std::latch* together = nullptr) {
  std::vector<int> items;
  for (int i = 0; i < count; ++i) items.push_back(i);
  std::mutex mutex;
  std::map<std::thread::id, std::vector<int>> handled;
  NotificationDismissRequests::submit<int>(items, [&](const int& item) {
    // Every worker holds its first item until all have started one: they run at once.
    if (together && item < 8) together->arrive_and_wait();
    std::lock_guard lock(mutex);
    handled[std::this_thread::get_id()].push_back(item);
  });
  return handled;
}

TEST(NotificationDismissRequestsTest, SpreadsItemsOverAtMostEightWorkers) {
  EXPECT_TRUE(itemsByWorker(0).empty());

  std::latch three(3);
  const auto small = itemsByWorker(3, &three);
  EXPECT_EQ(small.size(), 3u);
  for (const auto& [worker, items] : small) EXPECT_EQ(items.size(), 1u);

  std::latch eight(8);
  const auto many = itemsByWorker(20, &eight);
  ASSERT_EQ(many.size(), 8u);
  std::set<std::vector<int>> assignments;
  for (const auto& [worker, items] : many) assignments.insert(items);
  EXPECT_EQ(assignments, (std::set<std::vector<int>>{
                             {0, 8, 16}, {1, 9, 17}, {2, 10, 18}, {3, 11, 19}, {4, 12}, {5, 13}, {6, 14}, {7, 15}}));
  EXPECT_EQ(NotificationDismissRequests::actionTimeout, 0.05f);
}

}  // namespace
}  // namespace tw
