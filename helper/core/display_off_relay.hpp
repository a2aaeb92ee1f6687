#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"

namespace tw {

// The helper's way to a display-off request: the running application owns
// the blanking of the displays, so the helper hands the request to the
// application executable of its own bundle and reads its answer.
struct DisplayOffRelay {
  static constexpr double timeout = 15;

  // Runs "<bundle>/Contents/MacOS/Tarnwick" (or, when that is not an
  // executable regular file, the older "Quorvane" beside it) of the bundle
  // holding `helperExecutable`, with "--display-blanking" and `token`. Never
  // searches a path: a helper outside any bundle fails.
  static Expected<void, QuorvaneError> run(const std::filesystem::path& helperExecutable, const std::string& token);

  // The application's answer: success only for an object whose "ok" is true;
  // an object naming an "error" text fails with it; anything else fails as
  // unconfirmed.
  static Expected<void, QuorvaneError> answer(std::string_view output);

  // The program that serves the relay for the bundle at `root`.
  static std::filesystem::path program(const std::filesystem::path& root);
};

}  // namespace tw
