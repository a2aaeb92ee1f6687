#include "controller/model/quorvane_model.hpp"

namespace tw {

void QuorvaneModel::fit() {}

}  // namespace tw
