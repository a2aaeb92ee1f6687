#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"

namespace tw {

// A reader of Universal Control's lines in the unified log: the text that
// `log show` prints for a look-back window such as "2m" or "1h", or why it
// could not be had.
using UnifiedLogReader = std::function<Expected<std::string, QuorvaneError>(const std::string& window)>;

// Runs `/usr/bin/log show --last <window> --style compact --info --predicate
// <predicate>` with no standard input and `timeout` seconds to finish. A
// non-zero exit, the time limit or a missing program is the failure; output
// that is not UTF-8 reads as the empty text.
Expected<std::string, QuorvaneError> showUnifiedLog(const std::string& window, const std::string& predicate,
                                                    double timeout);

// The newest (last) non-empty line of `text` that contains `marker`.
std::optional<std::string_view> newestLineContaining(std::string_view text, std::string_view marker);

}  // namespace tw
