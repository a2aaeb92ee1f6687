#pragma once

#include <string>

#include "intents/intent_type.hpp"

// The parameter shapes the intents declare: a title, and a type, control or
// enumeration only where they differ from the platform's defaults.
namespace tw::intent_parameters {

inline IntentParameter text(std::string property, std::string title) {
  return {std::move(property), std::move(title), ValueType::text};
}

inline IntentParameter flag(std::string property, std::string title) {
  return {std::move(property), std::move(title), ValueType::boolean};
}

inline IntentParameter stepper(std::string property, std::string title, ValueType type) {
  return {std::move(property), std::move(title), type, "", false, std::nullopt, ControlStyle::stepper};
}

inline IntentParameter choice(std::string property, std::string title, std::string enumeration) {
  return {std::move(property), std::move(title), ValueType::enumeration, std::move(enumeration)};
}

}  // namespace tw::intent_parameters
