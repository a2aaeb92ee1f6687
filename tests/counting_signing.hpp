#pragma once

#include <functional>
#include <string>

#include "platform/mac/security/code_signing.hpp"
#include "platform/sim/security/sim_code_signing.hpp"

namespace tw::testing {

// The code signing of the simulated Mac at `home`, counting what a check asks
// of it, and calling `beforeValidate`, when set, as each validation begins.
class CountingSigning final : public platform::CodeSigning {
 public:
  explicit CountingSigning(const std::string& home) : signing_(platform::sim::SimHome(home)) {}
  Expected<platform::StaticSigningInfo, platform::SigningError> staticInfo(const std::string& path) override {
    ++calls;
    return signing_.staticInfo(path);
  }
  Expected<platform::SigningAnchor, platform::SigningError> check(const std::string& path,
                                                                  platform::SignatureCheck options) override {
    ++calls;
    return signing_.check(path, options);
  }
  Expected<platform::SigningAnchor, platform::SigningError> validate(const std::string& path,
                                                                     const platform::CodeRequirement& requirement,
                                                                     platform::ValidationOptions options) override {
    ++calls;
    if (beforeValidate) beforeValidate();
    return signing_.validate(path, requirement, options);
  }

  int calls = 0;
  std::function<void()> beforeValidate;

 private:
  platform::sim::SimCodeSigning signing_;
};

}  // namespace tw::testing
