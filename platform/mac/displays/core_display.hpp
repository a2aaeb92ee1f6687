#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace tw::platform {

// The private display library's information dictionary of a display.
class CoreDisplay {
 public:
  virtual ~CoreDisplay() = default;

  // The display's information dictionary (plain property-list values), or
  // none for a display it does not know.
  virtual std::optional<nlohmann::ordered_json> infoDictionary(uint32_t display) const = 0;

  // The library of this process's Mac, or none when it is missing. Looked up
  // once per process, safely when several threads ask first at once.
  static const CoreDisplay* system();
};

}  // namespace tw::platform
