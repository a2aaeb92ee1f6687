#include "diagnostics/layout_apply_trace.hpp"

#include "base/text_clip.hpp"
#include "diagnostics/diagnostic_clock.hpp"
#include "platform/runtime/crypto/random.hpp"

namespace tw {

LayoutApplyTrace::LayoutApplyTrace(std::string intent, const std::vector<Screen>& target,
                                   const platform::Clock& clock)
    : clock_(clock),
      started_(diagnosticUptimeOf(clock)),
      id_(platform::crypto::newUuid()),
      intent_(std::move(intent)),
      target_(geometry(target)),
      requested_(target_) {}

std::vector<LayoutApplyTrace::Geometry> LayoutApplyTrace::geometry(const std::vector<Screen>& screens) {
  std::vector<Geometry> out;
  for (const Screen& screen : screens) {
    if (out.size() == maximumGeometries) break;
    if (screen.isConnected()) out.push_back({screen.id(), screen.frame});
  }
  return out;
}

void LayoutApplyTrace::stage(std::string name, std::optional<std::string> device) {
  if (events_.size() >= maximumEvents) return;
  events_.push_back({std::move(name), std::move(device), diagnosticUptimeOf(clock_) - started_});
}

void LayoutApplyTrace::planned(const std::vector<Screen>& screens) { target_ = geometry(screens); }

void LayoutApplyTrace::finish(const std::filesystem::path& directory, bool success,
                              const std::optional<std::string>& failure,
                              const std::vector<std::string>& rollbackFailures) const {
  LayoutApplyDiagnostic::Record record;
  record.id = id_;
  record.intent = intent_;
  record.completedAt = diagnosticNowOf(clock_);
  record.success = success;
  record.events = events_;
  if (failure) record.failure = clipGraphemes(*failure, maximumTextCharacters);
  for (const std::string& text : rollbackFailures) {
    if (record.rollbackFailures.size() == maximumRollbackFailures) break;
    record.rollbackFailures.push_back(clipGraphemes(text, maximumTextCharacters));
  }
  record.target = target_;
  record.observed = observed;
  record.requested = requested_;
  LayoutApplyDiagnostic::save(record, directory);
}

}  // namespace tw
