#include "app/input/notification_dismisser.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "app/input/notification_dismiss_requests.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/security/permissions.hpp"

namespace tw {

namespace {

using platform::AXElement;
using AX = NotificationAXSupport;

constexpr const char* kNeedsAccess = "접근성 권한이 필요합니다";
constexpr const char* kAdmissionExpired = "원격 권한이 만료되어 작업을 중단했습니다";
constexpr const char* kOpenPanelMarkerIdentifiers[] = {"xmark", "widget-editor-button"};
constexpr const char* kOpenPanelMarkerSubroles[] = {"AXOpaqueProviderGrid"};

template <size_t N>
bool among(const std::string& text, const char* const (&set)[N]) {
  for (const char* member : set) {
    if (text == member) return true;
  }
  return false;
}

// Whether `a` is issued before `b`: upper rows first, right to left in a row.
bool comesBefore(const NotificationCandidate& a, const NotificationCandidate& b) {
  const double ay = a.frame.origin.y;
  const double by = b.frame.origin.y;
  if (std::abs(ay - by) > 1.0) return ay < by;
  return a.frame.origin.x > b.frame.origin.x;
}

}  // namespace

void sortInCandidateOrder(std::vector<NotificationCandidate>& candidates) {
  for (size_t i = 1; i < candidates.size(); ++i) {
    for (size_t j = i; j > 0 && comesBefore(candidates[j], candidates[j - 1]); --j) {
      std::swap(candidates[j], candidates[j - 1]);
    }
  }
}

NotificationPanelGate NotificationPanelGate::evaluate(const std::vector<NotificationPanelCheck>& checks) {
  if (checks.empty()) return {false, false};
  bool marker = false;
  for (const auto& check : checks) {
    if (!check.reliable) return {false, false};
    marker = marker || check.containsMarker;
  }
  return {!marker, true};
}

NotificationDismisser::System NotificationDismisser::System::standard() {
  System system;
  system.accessibility = &platform::Accessibility::system();
  system.displays = &platform::Displays::system();
  const std::string ownID = AppBundle::main().identifier().value_or(std::string(AppBuildScope::productionID));
  system.trusted = [ownID] { return platform::Permissions::system().accessibilityTrusted(ownID, false); };
  system.runningApplications = [] { return platform::Workspace::runningApplications(); };
  system.now = NotificationDismissBatch::systemUptime;
  system.pause = NotificationDismissBatch::pauseBriefly;
  system.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
  return system;
}

NotificationDismisser::NotificationDismisser() : NotificationDismisser(System::standard()) {}

NotificationDismisser::NotificationDismisser(System system)
    : NotificationDismisser(std::move(system), NotificationActionVocabulary()) {}

NotificationDismisser::NotificationDismisser(System system, NotificationActionVocabulary vocabulary)
    : system_(std::move(system)), vocabulary_(std::move(vocabulary)) {}

DismissReport NotificationDismisser::dismissVisibleNotifications(const std::function<bool()>& admission) {
  if (!system_.trusted() || !admission()) return DismissReport::failure(kNeedsAccess, 0);
  const DismissReport report = NotificationDismissBatch::run<NotificationCandidate>(
      [this] { return snapshot(); }, [](const NotificationCandidate& candidate) { return candidate.stableKey; },
      [this, &admission] { return allowsActions(admission); },
      [this, &admission](const std::vector<NotificationCandidate>& pending) { perform(pending, admission); },
      system_.now, system_.pause);
  if (!admission()) return DismissReport::failure(kAdmissionExpired, report.dismissedCount);
  return report;
}

NotificationDismisser::CandidateCount NotificationDismisser::diagnosticVisibleCandidateSnapshot() {
  const CandidateSnapshot taken = snapshot();
  return {taken.candidates.size(), taken.reliable};
}

// Up to three scans, a short sleep apart, until one is reliable; the last is
// used as it is.
CandidateSnapshot NotificationDismisser::snapshot() {
  CandidateSnapshot taken = scanVisibleCandidatesOnce();
  for (int tries = 1; tries < scanTries && !taken.reliable; ++tries) {
    system_.sleep(scanRetrySeconds);
    taken = scanVisibleCandidatesOnce();
  }
  return taken;
}

CandidateSnapshot NotificationDismisser::scanVisibleCandidatesOnce() {
  platform::Accessibility& ax = *system_.accessibility;
  const auto applications = notificationCenterApplications();
  if (applications.empty()) return {{}, false};

  std::vector<NotificationCandidate> output;
  bool reliable = true;
  for (const auto& application : applications) {
    const AXElement app = applicationElement(application.pid);
    const auto children = AX::childrenResult(ax, app, "AXChildren");
    bool rolesReliable = true;
    std::vector<AXElement> roots;
    for (const auto& child : children.elements) {
      const auto role = AX::stringResult(ax, child, "AXRole");
      const auto subrole = AX::stringResult(ax, child, "AXSubrole");
      if (AX::isTransientFailure(role.status) || AX::isTransientFailure(subrole.status)) rolesReliable = false;
      if (role.value == "AXWindow" || (subrole.value && notificationKind(*subrole.value))) roots.push_back(child);
    }
    if (roots.empty()) {
      const auto windows = AX::childrenResult(ax, app, "AXWindows");
      if (windows.status == platform::kAXErrorSuccess) {
        roots = windows.elements.empty() ? std::vector<AXElement>{app} : windows.elements;
      } else if (children.status != platform::kAXErrorSuccess) {
        reliable = false;
        continue;
      } else {
        roots = {app};
      }
    }
    std::vector<AXElement> distinct;
    for (const auto& root : roots) {
      if (std::find(distinct.begin(), distinct.end(), root) == distinct.end()) distinct.push_back(root);
    }
    if (!rolesReliable) {
      reliable = false;
      continue;
    }

    const NotificationPanelGate before =
        NotificationPanelGate::evaluate({containsOpenPanelMarker(applicationElement(application.pid))});
    if (!before.reliable) reliable = false;
    if (!before.allowsCandidateScan) continue;

    std::vector<NotificationCandidate> local;
    for (const auto& root : distinct) {
      VisitedSet visited;
      collectCandidates(root, 0, visited, local, reliable);
    }

    const NotificationPanelGate after =
        NotificationPanelGate::evaluate({containsOpenPanelMarker(applicationElement(application.pid))});
    if (!after.reliable) reliable = false;
    if (after.allowsCandidateScan) output.insert(output.end(), local.begin(), local.end());
  }

  std::vector<NotificationCandidate> firstOfEachKey;
  std::unordered_set<std::string> keys;
  for (auto& candidate : output) {
    if (keys.insert(candidate.stableKey).second) firstOfEachKey.push_back(std::move(candidate));
  }
  sortInCandidateOrder(firstOfEachKey);
  return {std::move(firstOfEachKey), reliable};
}

std::vector<platform::RunningApplication> NotificationDismisser::notificationCenterApplications() const {
  const auto running = system_.runningApplications();
  const auto withIdentifier = [&running](const char* bundleID) {
    std::vector<platform::RunningApplication> found;
    for (const auto& application : running) {
      if (application.bundleIdentifier == bundleID) found.push_back(application);
    }
    return found;
  };
  auto first = withIdentifier(applicationBundleIDs[0]);
  if (!first.empty()) return first;
  std::vector<platform::RunningApplication> joined;
  for (size_t i = 1; i < std::size(applicationBundleIDs); ++i) {
    for (auto& application : withIdentifier(applicationBundleIDs[i])) {
      const bool listed = std::any_of(joined.begin(), joined.end(),
                                      [&](const platform::RunningApplication& other) { return other.pid == application.pid; });
      if (!listed) joined.push_back(std::move(application));
    }
  }
  return joined;
}

AXElement NotificationDismisser::applicationElement(pid_t pid) const {
  AXElement app = system_.accessibility->application(pid);
  system_.accessibility->setMessagingTimeout(app, applicationTimeout);
  return app;
}

void NotificationDismisser::collectCandidates(const AXElement& element, int depth, VisitedSet& visited,
                                              std::vector<NotificationCandidate>& output, bool& reliable) const {
  platform::Accessibility& ax = *system_.accessibility;
  if (depth > maximumTreeDepth) {
    reliable = false;
    return;
  }
  if (!visited.insert(element).second) return;
  const auto identifier = AX::stringResult(ax, element, "AXIdentifier");
  const auto subrole = AX::stringResult(ax, element, "AXSubrole");
  if (AX::isTransientFailure(identifier.status) || AX::isTransientFailure(subrole.status)) reliable = false;

  if (const auto kind = subrole.value ? notificationKind(*subrole.value) : std::nullopt) {
    const auto hidden = AX::boolResult(ax, element, "AXHidden");
    const auto frame = AX::frameResult(ax, element);
    if (AX::isTransientFailure(hidden.status) || !frame.reliable) reliable = false;
    const bool qualifies = hidden.value != true && frame.frame && frame.frame->size.width > 1 &&
                           frame.frame->size.height > 1 && isOnAnActiveDisplay(*frame.frame);
    if (qualifies) {
      const ActionChoice choice = dismissalAction(element, *kind);
      if (!choice.reliable) reliable = false;
      if (choice.action) {
        const std::string key =
            identifier.value && !identifier.value->empty()
                ? *subrole.value + "|" + *identifier.value
                : *subrole.value + "|hash:" + std::to_string(platform::AXElementHash{}(element));
        output.push_back({element, *kind, *choice.action, *frame.frame, key});
        return;  // a candidate's own children are never examined
      }
    }
  }

  const auto children = AX::allChildCollectionsResult(ax, element);
  if (!children.reliable) reliable = false;
  for (const auto& child : children.elements) collectCandidates(child, depth + 1, visited, output, reliable);
}

NotificationPanelCheck NotificationDismisser::containsOpenPanelMarker(const AXElement& application) const {
  platform::Accessibility& ax = *system_.accessibility;
  std::vector<std::pair<AXElement, int>> stack = {{application, 0}};
  VisitedSet visited;
  bool reliable = true;
  while (!stack.empty()) {
    const auto [element, depth] = stack.back();
    stack.pop_back();
    if (depth > maximumTreeDepth) {
      reliable = false;
      continue;
    }
    if (!visited.insert(element).second) continue;
    const auto identifier = AX::stringResult(ax, element, "AXIdentifier");
    const auto subrole = AX::stringResult(ax, element, "AXSubrole");
    if (AX::isTransientFailure(identifier.status) || AX::isTransientFailure(subrole.status)) reliable = false;
    if (among(identifier.value.value_or(""), kOpenPanelMarkerIdentifiers) ||
        among(subrole.value.value_or(""), kOpenPanelMarkerSubroles)) {
      return {true, reliable};
    }
    const auto children = AX::allChildCollectionsResult(ax, element);
    reliable = reliable && children.reliable;
    for (const auto& child : children.elements) stack.emplace_back(child, depth + 1);
  }
  return {false, reliable};
}

NotificationDismisser::ActionChoice NotificationDismisser::dismissalAction(const AXElement& element,
                                                                           NotificationKind kind) const {
  platform::Accessibility& ax = *system_.accessibility;
  const auto names = AX::actionsResult(ax, element);
  const bool namesUnreliable = AX::isTransientFailure(names.status);
  bool descriptionUnreliable = false;
  for (const auto& name : names.names) {
    if (vocabulary_.isDismissAction(name, std::nullopt, kind)) return {name, !namesUnreliable};
    const auto description = AX::actionDescriptionResult(ax, name, element);
    if (AX::isTransientFailure(description.status)) {
      descriptionUnreliable = true;
      continue;
    }
    if (vocabulary_.isDismissAction(name, description.value, kind)) return {name, !namesUnreliable};
  }
  return {std::nullopt, !namesUnreliable && !descriptionUnreliable};
}

bool NotificationDismisser::isOnAnActiveDisplay(const NotificationAXSupport::Frame& frame) const {
  const platform::DisplayListing active = system_.displays->active();
  // A display list that cannot be read hides nothing.
  if (active.status != 0 || active.numbers.empty()) return true;
  for (const uint32_t number : active.numbers) {
    const auto facts = system_.displays->facts(number);
    if (!facts) continue;
    const auto& bounds = facts->bounds;
    if (frame.origin.x < bounds.x + bounds.width && bounds.x < frame.origin.x + frame.size.width &&
        frame.origin.y < bounds.y + bounds.height && bounds.y < frame.origin.y + frame.size.height) {
      return true;
    }
  }
  return false;
}

bool NotificationDismisser::allowsActions(const std::function<bool()>& admission) const {
  std::vector<NotificationPanelCheck> checks;
  for (const auto& application : notificationCenterApplications()) {
    checks.push_back(containsOpenPanelMarker(applicationElement(application.pid)));
  }
  const NotificationPanelGate gate = NotificationPanelGate::evaluate(checks);
  const bool admitted = admission();  // asked every time, whatever the gate says
  return admitted && gate.allowsCandidateScan && gate.reliable;
}

void NotificationDismisser::perform(const std::vector<NotificationCandidate>& pending,
                                    const std::function<bool()>& admission) const {
  platform::Accessibility& ax = *system_.accessibility;
  NotificationDismissRequests::submit<NotificationCandidate>(pending, [&ax, &admission](const NotificationCandidate& candidate) {
    if (!admission()) return;
    // A copy per worker: the time limit travels with the reference, and the
    // candidates are shared read-only.
    AXElement element = candidate.element;
    ax.setMessagingTimeout(element, NotificationDismissRequests::actionTimeout);
    (void)ax.perform(element, candidate.action);
  });
}

}  // namespace tw
