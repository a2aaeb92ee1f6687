#include "helper/core/preview_gate.hpp"

namespace tw {

HelperOutcome withoutPreview(const std::function<HelperOutcome()>& body) { return body(); }

}  // namespace tw
