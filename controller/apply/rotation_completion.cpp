// A display rotation moves screens behind the model's back: the geometry it
// holds is stale until the next connection check has read every Mac in full.

#include "controller/model/quorvane_model.hpp"

namespace tw {

void QuorvaneModel::rotationDidComplete() {
  revision += 1;
  geometryRefreshGeneration += 1;
  geometryRefreshPending = true;
}

}  // namespace tw
