#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/input/dismiss_report.hpp"

namespace tw {

// Turns repeated scans of the visible notifications into one bounded
// dismissal: scan, act once on every notification not yet acted on, pause,
// scan again, until nothing is visible, a limit is reached or actions are no
// longer allowed. It knows nothing of how notifications are found or closed;
// every dependency is an argument, so scans and time can be scripted.
struct NotificationDismissBatch {
  // One scan: the candidates in the order their actions are to be issued.
  // An unreliable scan missed something it had to see and is never acted on.
  template <class Candidate>
  struct Snapshot {
    std::vector<Candidate> candidates;
    bool reliable = true;
  };

  static constexpr double pauseSeconds = 0.02;
  // Counted from the end of the first pass.
  static constexpr double deadlineSeconds = 2.0;
  // Keys already acted on plus the candidates about to be acted on.
  static constexpr size_t maximumKeys = 256;

  // The system uptime in seconds.
  static double systemUptime();
  // Blocks this thread for `pauseSeconds`.
  static void pauseBriefly();

  // Runs the passes on the calling thread, which is the only one that calls
  // the arguments or touches the run's state. A key is acted on at most
  // once per run: a notification whose action did not remove it stays until
  // the deadline ends the run.
  template <class Candidate>
  static DismissReport run(const std::function<Snapshot<Candidate>()>& snapshot,
                           const std::function<std::string(const Candidate&)>& key,
                           const std::function<bool()>& allowsActions,
                           const std::function<void(const std::vector<Candidate>&)>& perform,
                           const std::function<double()>& now = systemUptime,
                           const std::function<void()>& pause = pauseBriefly);
};

namespace notification_dismiss_messages {
inline constexpr const char* kNoAnswer = "알림 센터가 응답하지 않습니다";
inline constexpr const char* kStateChanged = "알림 센터 상태가 바뀌어 작업을 중단했습니다";
inline constexpr const char* kSomeRemain = "일부 알림을 닫지 못했습니다";
}  // namespace notification_dismiss_messages

template <class Candidate>
DismissReport NotificationDismissBatch::run(const std::function<Snapshot<Candidate>()>& snapshot,
                                            const std::function<std::string(const Candidate&)>& key,
                                            const std::function<bool()>& allowsActions,
                                            const std::function<void(const std::vector<Candidate>&)>& perform,
                                            const std::function<double()>& now, const std::function<void()>& pause) {
  using namespace notification_dismiss_messages;
  // `seen` counts every notification the run met; `requested` the ones acted on.
  std::unordered_set<std::string> seen;
  std::unordered_set<std::string> requested;
  std::optional<double> deadline;
  const auto failure = [&seen](const char* message) {
    return DismissReport::failure(message, static_cast<int64_t>(seen.size()));
  };

  Snapshot<Candidate> current = snapshot();
  if (!current.reliable) return DismissReport::failure(kNoAnswer, 0);
  for (;;) {
    std::vector<Candidate> pending;
    std::vector<std::string> pendingKeys;
    for (const Candidate& candidate : current.candidates) {
      std::string candidateKey = key(candidate);
      if (requested.contains(candidateKey)) continue;
      seen.insert(candidateKey);
      pending.push_back(candidate);
      pendingKeys.push_back(std::move(candidateKey));
    }
    if (current.candidates.empty()) return DismissReport::success(static_cast<int64_t>(seen.size()));

    if (!pending.empty()) {
      if (!allowsActions()) return failure(kStateChanged);
      if (requested.size() + pending.size() > maximumKeys) return failure(kSomeRemain);
      requested.insert(pendingKeys.begin(), pendingKeys.end());
      perform(pending);
    }

    if (!deadline) deadline = now() + deadlineSeconds;
    // Checked before the rescan: actions that end after the deadline fail the
    // run without looking again, so a slow pass never reports a success it
    // did not see.
    if (!(now() < *deadline)) return failure(kSomeRemain);

    current = snapshot();
    while (!current.reliable) {
      if (!(now() < *deadline)) return failure(kNoAnswer);
      pause();
      current = snapshot();
    }
    if (!current.candidates.empty()) pause();
  }
}

}  // namespace tw
