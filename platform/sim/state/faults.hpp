#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/sim/state/sim_home.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

// What one run of a persona or one platform call is, for matching the rules
// of faults.json: a rule's "match" may name "argv" (the exact arguments),
// "argvPrefix" (their first ones) and any text field, such as "uuid".
struct FaultSubject {
  std::vector<std::string> argv;
  std::map<std::string, std::string> fields;
};

// "program:<persona>" or "api:<interface>.<call>".
bool isFaultTarget(std::string_view target);

// The rule's effect when `rule` is for `target` and its match fits `subject`.
bool faultMatches(const json::Json& rule, std::string_view target, const FaultSubject& subject);

// Consumes one use of the first rule for `target` that matches `subject` and
// returns its effect; nothing when no rule matches. A rule whose `remaining`
// reaches 0 is removed; `remaining: null` applies for ever. The common case,
// no rule at all, takes no lock.
Expected<std::optional<json::Json>> takeFault(const SimHome& home, std::string_view target,
                                              const FaultSubject& subject);
// The same for a reader that consults the faults often: the file read
// without the lock comes from `faults`, the home's faults.json.
Expected<std::optional<json::Json>> takeFault(const CachedStateFile& faults, const SimHome& home,
                                              std::string_view target, const FaultSubject& subject);

// What the staged faults do to one platform call, "api:<interface>.<call>":
// the first matching rule is consumed, its "delayMs" waited (real time), and
// then the call fails with its "status" (1000 for "error" or "absent"), or
// answers its "value" in place of the Mac's state. A faults file that cannot
// be read fails the call too.
struct ApiFault {
  std::optional<int32_t> failedStatus;
  std::optional<json::Json> value;
  std::optional<json::Json> effect;  // the whole effect, for a facility's own named effects
};
ApiFault consultApiFault(const SimHome& home, std::string_view target, const FaultSubject& subject);
ApiFault consultApiFault(const CachedStateFile& faults, const SimHome& home, std::string_view target,
                         const FaultSubject& subject);

json::Json initialFaultsDocument();

}  // namespace tw::platform::sim
