#include "tools/stager/stage_progress.hpp"

#include <nlohmann/json.hpp>

namespace tw {

StageProgress::StageProgress(int64_t total, LineWriter write, const platform::Clock& clock)
    : total_(total), write_(std::move(write)), clock_(&clock), last_(clock.uptime()) {}

Expected<void> StageProgress::line(const std::string& body) {
  if (!write_(body + "\n")) return Unexpected{std::string(reportFailed)};
  return {};
}

Expected<void> StageProgress::started() { return line(nlohmann::json{{"state", "downloading"}, {"percent", 0}}.dump()); }

Expected<void> StageProgress::finished() {
  return line(nlohmann::json{{"state", "downloading"}, {"percent", 100}}.dump());
}

void StageProgress::beginPacing() { last_ = clock_->uptime(); }

Expected<void> StageProgress::received(size_t bytes) {
  done_ += static_cast<int64_t>(bytes);
  const auto now = clock_->uptime();
  if (now - last_ < interval || done_ >= total_) return {};
  const double percent = static_cast<double>(done_) * 100.0 / static_cast<double>(total_);
  last_ = now;
  return line(nlohmann::json{{"state", "downloading"}, {"percent", percent}}.dump());
}

}  // namespace tw
