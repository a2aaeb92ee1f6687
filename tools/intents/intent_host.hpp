#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"
#include "intents/intent_registry.hpp"

// `tarnwick-intents`: plays the platform's part for the App Intents. It lists
// the registry, and runs one intent the way the platform would: values
// filled and checked before anything runs, the authentication policy
// enforced, the run cancelled by SIGINT or SIGTERM.
namespace tw {

// The registry as one JSON document: intents with their metadata and
// parameters, enumerations and app shortcuts, each in declaration order.
nlohmann::ordered_json registryDocument(const IntentRegistry& registry);

// One run as the command line asks for it, with the defaults applied.
struct IntentRun {
  const IntentType* intent = nullptr;
  IntentValues values;
  std::optional<std::string> outputFolder;
};

// Reads `run <IntentType> [--param <property>=<value>]... [--out DIR]` (the
// arguments after "run"). A failure is the reason for the usage line: the
// platform would have asked the person instead.
Expected<IntentRun, std::string> parseRun(const std::vector<std::string>& arguments, const IntentRegistry& registry);

// The value of `text` for `parameter`; none when it does not read as its type.
std::optional<nlohmann::json> parameterValue(const IntentParameter& parameter, const std::string& text,
                                             const IntentRegistry& registry);

// Whether the console session lets an intent that requires authentication
// run: the dictionary present, on the console and not locked. Anything
// unreadable refuses.
bool sessionAuthenticated(const std::optional<nlohmann::ordered_json>& session);

// The program: exit 0 on success, 1 for a failed run, 2 for a usage error,
// 3 when authentication is required.
int intentHostMain(int argc, char** argv);

}  // namespace tw
