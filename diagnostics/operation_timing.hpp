#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.hpp"
#include "base/json_coding.hpp"

namespace tw {

// Measures one long operation in named stages and, when it ends, appends its
// record to the small rolling log "operation-timing.json". Nothing reads the
// log back; it never reports an error to the operation it measures.
class OperationTiming {
 public:
  static constexpr const char* filename = "operation-timing.json";
  // The log lives in the data folder, so its dates are numbers of seconds.
  static constexpr DateForm dateForm = DateForm::referenceSeconds;
  static constexpr std::size_t maximumRecords = 16;
  static constexpr std::size_t maximumStages = 32;
  static constexpr std::size_t maximumFileBytes = 131072;

  struct Event {
    std::string stage;
    double elapsed = 0;  // seconds since the timing started, monotonic

    friend bool operator==(const Event&, const Event&) = default;
    static Event fromJson(const json::Json& j);
    json::Json toJson() const;
  };

  struct Record {
    std::string id;
    std::string kind;
    Date startedAt;
    double queueWaitSeconds = 0;
    std::vector<Event> events;
    double elapsed = 0;
    std::string outcome;

    friend bool operator==(const Record&, const Record&) = default;
    static Record fromJson(const json::Json& j);
    json::Json toJson() const;
  };

  // Starts a timing now; `createdAt` is when the operation was queued.
  OperationTiming(std::string id, std::string kind, Date createdAt);
  OperationTiming(const OperationTiming&) = delete;
  OperationTiming& operator=(const OperationTiming&) = delete;

  // Records a stage with the time since the start; ignored after 32 stages.
  void stage(std::string name);

  // Appends this timing's record to the log in `folder`, keeping the newest 16.
  // A second call appends a second record.
  void finish(const std::filesystem::path& folder, std::string_view outcome) const;

  double queueWait() const { return queueWait_; }
  const std::vector<Event>& events() const { return events_; }

 private:
  double started_;
  Date at_;
  std::string id_;
  std::string kind_;
  double queueWait_;
  std::vector<Event> events_;
};

}  // namespace tw
