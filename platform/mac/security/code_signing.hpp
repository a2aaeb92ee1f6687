#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "platform/mac/security/code_requirement.hpp"
#include "platform/mac/services/property_list.hpp"

#include <nlohmann/json.hpp>

namespace tw::platform {

// Why code has no acceptable signature.
enum class SigningFailure {
  noSignature,        // nothing signs the path
  invalid,            // a signature that does not hold: files changed, no trusted anchor, unreadable
  requirementNotMet,  // a valid signature that a requirement refuses
  notUnderstood,      // a requirement text that cannot be read
};

std::string_view signingFailureName(SigningFailure failure);

struct SigningError {
  SigningFailure failure = SigningFailure::invalid;
  std::string detail;  // for this Mac's diagnostics
};

// The trusted anchor a valid signature chains to.
struct SigningAnchor {
  std::string name;
  bool appleGeneric = false;
  bool developerID = false;
  std::string team;
  friend bool operator==(const SigningAnchor&, const SigningAnchor&) = default;
};

// What a signature says of the code it signs, read without judging it.
struct StaticSigningInfo {
  std::string identifier;
  std::string team;
  std::vector<uint8_t> leafCertificate;  // the leaf certificate's bytes
  PropertyListValue entitlements;        // a dictionary, empty when the code claims none
  std::string designatedRequirement;
  std::vector<std::string> architectures;
  bool stapled = false;  // a notarization ticket is attached
};

struct SignatureCheck {
  bool deep = false;  // every bundle nested inside must be valid too
};

struct ValidationOptions {
  bool allArchitectures = false;
  bool nested = false;  // checks every nested bundle too, as a deep check does
  bool strict = false;
};

// Static code signatures of bundles and executables on disk. A bundle's
// signature covers every file of the bundle; a bundle's main executable and
// the bare executables it names are signed by it. There is exactly one
// validity check, `check`: every caller that decides whether code may be
// trusted asks it, and nobody reads signatures on their own.
//
// Fault targets: "api:codeSigning.staticInfo", "api:codeSigning.check",
// "api:codeSigning.validate".
class CodeSigning {
 public:
  virtual ~CodeSigning() = default;

  // The signing information of `path`, or `noSignature`; `invalid` for a
  // signature that cannot be read.
  virtual Expected<StaticSigningInfo, SigningError> staticInfo(const std::string& path) = 0;
  // Whether the signature of `path` holds: the anchor that vouches for it, or
  // `noSignature`, or `invalid`. Anything that cannot be read or verified is
  // invalid, never valid.
  virtual Expected<SigningAnchor, SigningError> check(const std::string& path, SignatureCheck options) = 0;

  // A requirement read from its text, or `notUnderstood`.
  static Expected<CodeRequirement, SigningError> requirement(std::string_view text);

  // Whether `path` is validly signed (`check`, deep for `nested`) and its
  // signature and anchor meet `requirement`: the anchor, or `noSignature`,
  // `invalid` or `requirementNotMet`.
  virtual Expected<SigningAnchor, SigningError> validate(const std::string& path, const CodeRequirement& requirement,
                                                         ValidationOptions options) = 0;

  // The code signing of this process's Mac: the simulated Mac of $HOME.
  static CodeSigning& system();
};

}  // namespace tw::platform
