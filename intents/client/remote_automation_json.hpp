#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include <nlohmann/json.hpp>

#include "intents/client/remote_automation_failure.hpp"

// The strict reader of everything the intent client takes in: the credential
// file, the endpoint's reply lines and the capture results. A general parser
// keeps the last of two equal member names and builds any depth it is given;
// this reader refuses both, and the sizes below, before parsing. Member names
// compare by their decoded bytes only. Every failure is "protocol".
namespace tw::RemoteAutomationIntentClient::JSON {

inline constexpr size_t maximumDepth = 16;  // the top-level value stands at depth 0
inline constexpr size_t maximumElements = 1024;
inline constexpr size_t maximumMembers = 128;
inline constexpr size_t integerInputMaximum = 65536;

// One JSON object of at most `maximum` bytes, with nothing but white space
// after it. Member names are sorted by their bytes, as nlohmann keeps them.
Expected<nlohmann::json, Failure> object(std::string_view bytes, size_t maximum);

// The top-level member `key` read from its literal text, which must be a
// bare decimal from 1 to 2^53 - 1 ("^[1-9][0-9]*$"): never 0, a sign, a
// fraction, an exponent or a quoted number, and never a parsed double.
Expected<int64_t, Failure> integer(std::string_view bytes, std::string_view key);

// Whether `object`'s member names are exactly `names`: none missing, none more.
bool hasExactly(const nlohmann::json& object, std::initializer_list<std::string_view> names);

}  // namespace tw::RemoteAutomationIntentClient::JSON
