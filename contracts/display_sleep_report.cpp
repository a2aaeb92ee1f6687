#include "contracts/display_sleep_report.hpp"

#include <algorithm>
#include <cstdint>

#include "bundle/app_text.hpp"

namespace tw {

namespace {

size_t requestedSleepResults(const std::vector<DisplaySleepResult>& results) {
  return static_cast<size_t>(
      std::count_if(results.begin(), results.end(), [](const DisplaySleepResult& r) { return r.isRequested(); }));
}

AppText::Argument sleepCountArgument(size_t count) { return static_cast<uint32_t>(count); }

std::string sleepReasonText(const DisplaySleepResult::Outcome& outcome, const TextTables& tables) {
  using Kind = DisplaySleepResult::Outcome::Kind;
  switch (outcome.kind) {
    case Kind::unsupported:
      return AppText::message("앱 업데이트 필요", tables);
    case Kind::cancelled:
      return AppText::message("취소됨", tables);
    case Kind::skipped:
      return AppText::message("다른 Mac의 준비 실패로 실행하지 않음", tables);
    case Kind::failed:
      return AppText::message(outcome.message, tables);
    case Kind::requested:
      break;
  }
  return {};
}

}  // namespace

size_t DisplaySleepReport::requested() const { return requestedSleepResults(results); }

std::optional<std::string> DisplaySleepReport::failureMessage(const TextTables& tables) const {
  std::vector<const DisplaySleepResult*> unfinished;
  for (const auto& result : results) {
    if (!result.isRequested()) unfinished.push_back(&result);
  }
  if (unfinished.empty()) return std::nullopt;

  const std::string title = AppText::message(enabled ? "화면 끄기" : "화면 켜기", tables);
  std::string text = AppText::messageFormat(
      "%@ 요청 %ld/%ld대 완료", {title, sleepCountArgument(requested()), sleepCountArgument(results.size())}, tables);
  for (const DisplaySleepResult* result : unfinished) {
    const std::string label = result->target.address.empty() ? AppText::message("이 Mac", tables) : result->target.name;
    text += "\n" + label + ": " + sleepReasonText(result->outcome, tables);
  }
  if (!recovery.empty()) {
    const size_t confirmed = requestedSleepResults(recovery);
    text += "\n" + AppText::messageFormat("화면 복구 %ld/%ld대 확인",
                                          {sleepCountArgument(confirmed), sleepCountArgument(recovery.size())}, tables);
    if (confirmed != recovery.size())
      text += "\n" + AppText::message("미확인 Mac은 다시 화면 켜기를 시도해 주세요.", tables);
  }
  return text;
}

}  // namespace tw
