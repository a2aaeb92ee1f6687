#include "app/input/dismiss_report.hpp"

namespace tw {

DismissReport DismissReport::success(int64_t count) {
  if (count == 0) return {true, 0, "현재 떠 있는 알림이 없습니다"};
  // std::to_string writes plain ASCII digits, never grouped by the locale.
  return {true, count, "알림 또는 스택 " + std::to_string(count) + "개를 닫았습니다"};
}

DismissReport DismissReport::failure(std::string message, int64_t count) { return {false, count, std::move(message)}; }

}  // namespace tw
