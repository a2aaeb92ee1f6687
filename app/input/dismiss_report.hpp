#pragma once

#include <cstdint>
#include <string>

namespace tw {

// How one run of closing the visible notifications went: whether it
// succeeded, how many distinct notifications or stacks it saw, and the
// sentence shown to the user. Reports are made through `success` and
// `failure`, so that the message always agrees with the outcome.
struct DismissReport {
  bool succeeded = false;
  int64_t dismissedCount = 0;
  std::string message;

  // Succeeded; "현재 떠 있는 알림이 없습니다" for 0, else the count closed.
  static DismissReport success(int64_t count);
  static DismissReport failure(std::string message, int64_t count);

  friend bool operator==(const DismissReport&, const DismissReport&) = default;
};

}  // namespace tw
