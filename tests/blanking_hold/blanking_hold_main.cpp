// The blanking child on its standard streams, over the simulated Mac of
// $HOME, for the tests that drive it as the blanking controller would.

#include "contracts/display_blanking_native.hpp"

int main() {
  tw::DisplayBlankingNative().hold();
  return 0;
}
