#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/input/dismiss_report.hpp"
#include "app/input/notification_action_vocabulary.hpp"
#include "app/input/notification_ax_support.hpp"
#include "app/input/notification_dismiss_batch.hpp"
#include "app/input/notification_kind.hpp"
#include "platform/mac/apps/accessibility.hpp"
#include "platform/mac/apps/workspace.hpp"

namespace tw::platform {
class Displays;
}

namespace tw {

// One notification element that can be dismissed.
struct NotificationCandidate {
  platform::AXElement element;
  NotificationKind kind = NotificationKind::single;
  // The action name exactly as the element reported it.
  std::string action;
  // In global display points, top-left origin, y down.
  NotificationAXSupport::Frame frame;
  // The notification's identity across scans.
  std::string stableKey;
};

using CandidateSnapshot = NotificationDismissBatch::Snapshot<NotificationCandidate>;

// Sorts into the order actions are issued: upper rows first, a row being
// minimum y within 1 point, and right to left within a row. That order is no
// strict weak ordering (0 and 0.8 share a row, as do 0.8 and 1.6, yet 0 comes
// before 1.6), which the standard sorts may not be given: this is a stable
// insertion sort, so candidates in no order keep their order of discovery.
void sortInCandidateOrder(std::vector<NotificationCandidate>& candidates);

// The search of one notification-centre process for the open panel.
struct NotificationPanelCheck {
  bool containsMarker = false;
  bool reliable = true;
};

// The verdict over every process's panel check: candidates are scanned and
// acted on only when all checks were reliable and none found the panel.
struct NotificationPanelGate {
  bool allowsCandidateScan = false;
  bool reliable = false;

  static NotificationPanelGate evaluate(const std::vector<NotificationPanelCheck>& checks);
};

// Closes the notifications that the notification centre shows on screen:
// single banners and alerts through their close action, stacks through their
// clear-all action, in bounded passes, and never while the notification
// panel is open. It reads identifiers, subroles, flags, frames, action names
// and descriptions only (never a notification's text) and logs none of them.
// One instance per run; it blocks its thread for the whole run.
class NotificationDismisser {
 public:
  // What the dismisser uses of the system; tests hand in their own.
  struct System {
    platform::Accessibility* accessibility = nullptr;
    const platform::Displays* displays = nullptr;
    // Whether this process is trusted for Accessibility (never prompting).
    std::function<bool()> trusted;
    std::function<std::vector<platform::RunningApplication>()> runningApplications;
    // The pass engine's clock and pause.
    std::function<double()> now;
    std::function<void()> pause;
    // Blocks between the tries of one snapshot.
    std::function<void(double seconds)> sleep;

    // This Mac's facilities.
    static System standard();
  };

  struct CandidateCount {
    size_t count = 0;
    bool reliable = false;
  };

  static constexpr const char* applicationBundleIDs[] = {
      "com.apple.notificationcenterui", "com.apple.UserNotificationCenter", "com.apple.notificationcenter"};
  static constexpr double applicationTimeout = 0.75;
  static constexpr int scanTries = 3;
  static constexpr double scanRetrySeconds = 0.06;
  static constexpr int maximumTreeDepth = 20;

  NotificationDismisser();
  explicit NotificationDismisser(System system);
  NotificationDismisser(System system, NotificationActionVocabulary vocabulary);

  // `admission` may be called from this thread and from up to eight action
  // threads at once; a false answer stops the run.
  DismissReport dismissVisibleNotifications(const std::function<bool()>& admission);
  // One snapshot as a run takes it; acts on nothing.
  CandidateCount diagnosticVisibleCandidateSnapshot();

 private:
  using VisitedSet = std::unordered_set<platform::AXElement, platform::AXElementHash>;
  struct ActionChoice {
    std::optional<std::string> action;
    bool reliable = true;
  };

  CandidateSnapshot snapshot();
  CandidateSnapshot scanVisibleCandidatesOnce();
  std::vector<platform::RunningApplication> notificationCenterApplications() const;
  platform::AXElement applicationElement(pid_t pid) const;
  void collectCandidates(const platform::AXElement& element, int depth, VisitedSet& visited,
                         std::vector<NotificationCandidate>& output, bool& reliable) const;
  NotificationPanelCheck containsOpenPanelMarker(const platform::AXElement& application) const;
  ActionChoice dismissalAction(const platform::AXElement& element, NotificationKind kind) const;
  bool isOnAnActiveDisplay(const NotificationAXSupport::Frame& frame) const;
  bool allowsActions(const std::function<bool()>& admission) const;
  void perform(const std::vector<NotificationCandidate>& pending, const std::function<bool()>& admission) const;

  System system_;
  NotificationActionVocabulary vocabulary_;
};

}  // namespace tw
