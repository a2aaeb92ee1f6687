#pragma once

#include <optional>

#include "platform/mac/security/code_signing.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The simulated Mac's code signing: signature files in the bundles
// (code_signature_file.hpp), checked against the anchors of the Mac's
// trust.json. A signature is valid when the bundle's files give its digest,
// an anchor's key verifies it, and, for a deep check, every bundle nested
// inside is valid too. Without a Mac no anchor is trusted.
class SimCodeSigning final : public CodeSigning {
 public:
  explicit SimCodeSigning(std::optional<SimHome> home) : home_(std::move(home)) {}

  Expected<StaticSigningInfo, SigningError> staticInfo(const std::string& path) override;
  Expected<SigningAnchor, SigningError> check(const std::string& path, SignatureCheck options) override;
  Expected<SigningAnchor, SigningError> validate(const std::string& path, const CodeRequirement& requirement,
                                                 ValidationOptions options) override;

 private:
  std::optional<SimHome> home_;
};

}  // namespace tw::platform::sim
