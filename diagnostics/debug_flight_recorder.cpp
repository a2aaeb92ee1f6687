#include "diagnostics/debug_flight_recorder.hpp"

#include <unistd.h>

#include <QList>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>

#include "diagnostics/diagnostic_clock.hpp"
#include "platform/runtime/crypto/random.hpp"

namespace tw {
namespace {

using Recorder = DebugFlightRecorder;

constexpr std::array<std::string_view, 10> kStages = {"app",         "pulse",      "stamp",   "hint",
                                                      "observation", "membership", "restore", "presentation",
                                                      "desk",        "settings"};
constexpr std::array<std::string_view, 12> kActions = {"request", "schedule", "begin",    "coalesce",
                                                       "defer",   "cancel",   "complete", "fail",
                                                       "skip",    "phase",    "change",   "settle"};
constexpr std::array<std::string_view, 40> kReasons = {
    "none",         "localHint",    "ucHint",      "remoteHint",     "commitHint",   "menuHint",
    "localRead",    "stampChanged", "stampFailed", "audit",          "confirmation", "settling",
    "busy",         "editing",      "unreliable",  "incomplete",     "unchanged",    "changed",
    "connected",    "disconnected", "timeout",     "cancelled",      "termination",  "disabled",
    "reduceMotion", "empty",        "stale",       "nativeReadback", "profile",      "coordinator",
    "follower",     "manual",       "refresh",     "forced",         "blocked",      "pending",
    "replaced",     "waiting",      "accepted",    "rejected"};

static_assert(kStages.size() == static_cast<size_t>(Recorder::Stage::settings) + 1);
static_assert(kActions.size() == static_cast<size_t>(Recorder::Action::settle) + 1);
static_assert(kReasons.size() == static_cast<size_t>(Recorder::Reason::rejected) + 1);

template <class Enum, size_t N>
std::optional<Enum> fromRawValue(const std::array<std::string_view, N>& names, std::string_view text) {
  const auto it = std::find(names.begin(), names.end(), text);
  if (it == names.end()) return std::nullopt;
  return static_cast<Enum>(it - names.begin());
}

constexpr size_t kMaximumCounts = 12;
constexpr size_t kMaximumFlags = 16;
constexpr size_t kMaximumDurations = 8;
constexpr size_t kMinimumExportBytes = 512;

// Keys are short ASCII identifiers, so every export is plain and bounded.
bool passesKeyRule(const std::string& key) {
  if (key.empty() || key.size() > 40) return false;
  return std::all_of(key.begin(), key.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The first `limit` entries, in ascending key order, whose key passes the rule
// and whose value is accepted.
template <class T, class Accept>
std::vector<std::pair<std::string, T>> firstValid(const std::map<std::string, T>& values, size_t limit,
                                                  Accept accept) {
  std::vector<std::pair<std::string, T>> out;
  for (const auto& [key, value] : values) {
    if (out.size() == limit) break;
    if (passesKeyRule(key) && accept(value)) out.emplace_back(key, value);
  }
  return out;
}

template <class T>
json::Json objectOf(const std::vector<std::pair<std::string, T>>& entries) {
  json::Json out = json::Json::object();
  for (const auto& [key, value] : entries) out[key] = value;
  return out;
}

// Compact JSON with sorted keys, the form whose size the export budget counts;
// nothing when the value cannot be serialised.
std::optional<size_t> sortedSize(const json::Json& value) {
  try {
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict).size();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

double roundedMilliseconds(double elapsedSeconds) {
  if (!std::isfinite(elapsedSeconds)) return 0;
  return std::round(std::max(elapsedSeconds, 0.0) * 1000000.0) / 1000.0;
}

std::string newSession() {
  return platform::crypto::newUuid();
}

}  // namespace

std::string_view Recorder::rawValue(Stage stage) { return kStages[static_cast<size_t>(stage)]; }
std::string_view Recorder::rawValue(Action action) { return kActions[static_cast<size_t>(action)]; }
std::string_view Recorder::rawValue(Reason reason) { return kReasons[static_cast<size_t>(reason)]; }

std::optional<Recorder::Stage> Recorder::stageFromRawValue(std::string_view text) {
  return fromRawValue<Stage>(kStages, text);
}
std::optional<Recorder::Action> Recorder::actionFromRawValue(std::string_view text) {
  return fromRawValue<Action>(kActions, text);
}
std::optional<Recorder::Reason> Recorder::reasonFromRawValue(std::string_view text) {
  return fromRawValue<Reason>(kReasons, text);
}

Recorder& Recorder::shared() {
  // Disabled for good, so the bundle's version is never exported from it.
  static Recorder recorder(false);
  return recorder;
}

std::string Recorder::buildLabel(const std::optional<std::string>& bundleVersion) {
  if (!bundleVersion) return "0";
  const QString text = QString::fromStdString(*bundleVersion);
  const QList<uint> scalars = text.toUcs4();
  // Numeric characters never combine with one another, so for an all-numeric
  // text each scalar is one user-perceived character.
  const bool numeric = std::all_of(scalars.begin(), scalars.end(),
                                   [](uint scalar) { return QChar::isNumber(char32_t(scalar)); });
  return numeric && scalars.size() <= 12 ? *bundleVersion : "0";
}

Recorder::DebugFlightRecorder(bool enabled, int64_t capacity, Clock clock,
                              const std::optional<std::string>& bundleVersion)
    : enabled_(enabled),
      capacity_(std::clamp<int64_t>(capacity, 1, maximumCapacity)),
      clock_(clock ? std::move(clock) : Clock(diagnosticUptime)),
      started_(clock_()),
      startedAt_(diagnosticUnixNow()),
      session_(newSession()),
      build_(buildLabel(bundleVersion)) {}

bool Recorder::isMilestone(Stage stage, Action action) {
  switch (stage) {
    case Stage::app:
      return true;
    case Stage::membership:
    case Stage::restore:
    case Stage::presentation:
      return action != Action::request && action != Action::schedule && action != Action::coalesce &&
             action != Action::skip;
    default:
      return action == Action::defer || action == Action::cancel || action == Action::fail ||
             action == Action::settle;
  }
}

void Recorder::record(Stage stage, Action action, std::optional<int64_t> generation, Reason reason,
                      const std::map<std::string, int64_t>& counts, const std::map<std::string, bool>& flags,
                      const std::map<std::string, double>& milliseconds) {
  if (!enabled_) return;
  std::lock_guard guard(lock_);
  ++sequence_;
  const double ms = std::max(roundedMilliseconds(clock_() - started_), lastMilliseconds_);
  lastMilliseconds_ = ms;

  Event event;
  event.sequence = sequence_;
  event.ms = ms;
  event.stage = stage;
  event.action = action;
  event.generation = generation;
  event.reason = reason;
  event.counts = firstValid(counts, kMaximumCounts, [](int64_t) { return true; });
  event.flags = firstValid(flags, kMaximumFlags, [](bool) { return true; });
  event.milliseconds = firstValid(milliseconds, kMaximumDurations, [](double v) { return std::isfinite(v); });
  event.milestone = isMilestone(stage, action);
  events_.push_back(std::move(event));
  if (events_.back().milestone) ++milestones_;

  // Milestones get two thirds of the room, so a burst of routine events
  // cannot push out the decisions that explain it.
  const bool milestone = events_.back().milestone;
  const int64_t milestoneLimit = capacity_ == 1 ? 1 : 2 * capacity_ / 3;
  const int64_t otherLimit = capacity_ == 1 ? 1 : capacity_ - milestoneLimit;
  const auto classCount = static_cast<int64_t>(milestone ? milestones_ : events_.size() - milestones_);
  if (classCount > (milestone ? milestoneLimit : otherLimit) ||
      static_cast<int64_t>(events_.size()) > capacity_) {
    evictOne(milestone);
  }
}

void Recorder::evictOne(bool milestone) {
  auto victim = std::find_if(events_.begin(), events_.end(),
                             [milestone](const Event& e) { return e.milestone == milestone; });
  if (victim == events_.end()) victim = events_.begin();
  if (victim->milestone) --milestones_;
  events_.erase(victim);
  ++dropped_;
}

json::Json Recorder::Event::toJson() const {
  json::Json j = json::Json::object();
  j["sequence"] = sequence;
  j["ms"] = ms;
  j["stage"] = rawValue(stage);
  j["action"] = rawValue(action);
  if (generation) j["generation"] = *generation;
  if (reason != Reason::none) j["reason"] = rawValue(reason);
  if (!counts.empty()) j["counts"] = objectOf(counts);
  if (!flags.empty()) j["flags"] = objectOf(flags);
  if (!milliseconds.empty()) j["milliseconds"] = objectOf(milliseconds);
  return j;
}

json::Json Recorder::document(std::deque<Event>::const_iterator first, size_t exported) const {
  json::Json events = json::Json::array();
  for (size_t i = 0; i < exported; ++i) events.push_back((first + static_cast<ptrdiff_t>(i))->toJson());
  // Keys in sorted order, the order the export is measured and read in.
  json::Json doc = json::Json::object();
  doc["build"] = build_;
  doc["enabled"] = true;
  doc["events"] = std::move(events);
  doc["evicted"] = dropped_;
  doc["exportOmitted"] = static_cast<int64_t>(events_.size() - exported);
  doc["pid"] = static_cast<int64_t>(::getpid());
  doc["recorded"] = sequence_;
  doc["schema"] = 1;
  doc["session"] = session_;
  doc["startedAtUnixSeconds"] = startedAt_;
  return doc;
}

json::Json Recorder::snapshot(size_t maximumBytes) const {
  std::lock_guard guard(lock_);
  if (!enabled_) return {{"enabled", false}};
  const size_t limit = std::clamp(maximumBytes, kMinimumExportBytes, defaultMaximumBytes);

  // Dropping the oldest event until the document fits. A compact array is
  // "[" + its elements joined by "," + "]", so the size of the document with
  // the newest k events is that of the empty document plus the k element sizes
  // plus k - 1 commas: each event is serialised once instead of once per try.
  std::vector<std::optional<size_t>> sizes;
  sizes.reserve(events_.size());
  size_t total = 0;
  size_t unserialisable = 0;
  for (const Event& event : events_) {
    sizes.push_back(sortedSize(event.toJson()));
    if (sizes.back())
      total += *sizes.back();
    else
      ++unserialisable;
  }
  size_t first = 0;
  for (; first < events_.size(); ++first) {
    const size_t exported = events_.size() - first;
    json::Json emptyDocument = document(events_.end(), 0);
    emptyDocument["exportOmitted"] = first;
    const auto empty = sortedSize(emptyDocument);
    if (empty && unserialisable == 0 && *empty + total + (exported - 1) <= limit) break;
    if (sizes[first])
      total -= *sizes[first];
    else
      --unserialisable;
  }
  const auto begin = events_.begin() + static_cast<ptrdiff_t>(first);
  return document(begin, events_.size() - first);
}

json::Json Recorder::summary() const {
  std::lock_guard guard(lock_);
  if (!enabled_) return {{"enabled", false}};
  json::Json out = json::Json::object();
  out["enabled"] = true;
  out["session"] = session_;
  out["recorded"] = sequence_;
  out["retained"] = static_cast<int64_t>(events_.size());
  out["milestones"] = static_cast<int64_t>(milestones_);
  out["recent"] = static_cast<int64_t>(events_.size() - milestones_);
  out["evicted"] = dropped_;
  return out;
}

}  // namespace tw
