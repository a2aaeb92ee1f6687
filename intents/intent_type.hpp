#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include "intents/client/remote_automation_failure.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

// The App Intents as plain values: no platform here discovers, fills or runs
// intents, so each type carries the static metadata the platform would list,
// and a perform that the intent host runs with the parameter values.
namespace tw {

enum class ValueType { text, integer, decimal, boolean, textList, decimalList, enumeration };
enum class ControlStyle { platformDefault, stepper };

struct IntentParameter {
  std::string property;
  std::string title;
  ValueType type = ValueType::text;
  std::string enumeration;  // the enumeration's type, for ValueType::enumeration
  // An optional value type: the parameter may stay without a value. A
  // parameter that is neither optional nor defaulted is required.
  bool optional = false;
  std::optional<nlohmann::json> defaultValue;
  ControlStyle control = ControlStyle::platformDefault;
  std::optional<std::pair<int64_t, int64_t>> range;  // inclusive, for the platform's editor only
};

struct EnumerationCase {
  std::string rawValue;
  std::string title;
};

struct IntentEnumeration {
  std::string type;
  std::string displayName;
  std::vector<EnumerationCase> cases;  // in declaration order
};

// A parameter's value in its JSON form: text, integer, decimal, boolean, an
// array, or an enumeration case as its raw value. A property without a
// value is absent.
using IntentValues = std::map<std::string, nlohmann::json>;

// What a run is given besides its values: the clock every deadline reads, and
// the cancellation of the run's task.
struct IntentContext {
  const platform::Clock& clock;
  platform::CancellationToken cancellation;
};

// A file an intent hands back, held in memory only.
struct IntentFile {
  std::string name;
  std::string contentType;  // a uniform type identifier, such as "public.jpeg"
  std::vector<uint8_t> bytes;
};

// The one value of a run: text, or a file.
struct IntentResult {
  std::string text;
  std::optional<IntentFile> file;
};

using IntentOutcome = Expected<IntentResult, RemoteAutomationIntentClient::Failure>;
using Perform = std::function<QCoro::Task<IntentOutcome>(IntentValues values, IntentContext context)>;

enum class AuthenticationPolicy { requiresAuthentication };

struct IntentType {
  std::string type;
  std::string title;
  std::optional<std::string> description;
  bool openAppWhenRun = false;
  AuthenticationPolicy authenticationPolicy = AuthenticationPolicy::requiresAuthentication;
  std::vector<IntentParameter> parameters;  // in declaration order
  Perform perform;
};

}  // namespace tw
