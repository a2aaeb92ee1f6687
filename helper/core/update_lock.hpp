#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct HelperContext;
namespace platform {
class DarwinNotify;
}

// The helper's side of the application's self-update: `--update-lock <verb>
// <pid>` makes that process the owner of this application's update gate
// ("begin"), turns helpers away while it drains them ("drain", which also
// tells resident helpers to finish), admits them again ("ready") or releases
// the gate ("end").
struct HelperUpdateLock {
  // The one line written to standard error for any failure of a verb.
  static constexpr std::string_view failureMessage =
      "앱 업데이트 준비를 완료하지 못했습니다. 진행 중인 작업을 마친 뒤 다시 시도해 주세요.\n";

  // A signed 32-bit decimal: an optional "+" or "-", then digits, nothing else.
  static std::optional<int32_t> parseProcessIdentifier(std::string_view text);

  // The notification resident helpers of the application with this root
  // bundle identifier watch for a drain.
  static std::string drainNotificationName(const std::string& updateRootID);

  // Runs one verb; false for any failure (no root bundle, a bad identifier,
  // an unknown verb, a refusal of the gate, a post that failed).
  static bool run(std::string_view verb, std::string_view ownerPID, const HelperContext& context,
                  const platform::DarwinNotify& notify);
};

}  // namespace tw
