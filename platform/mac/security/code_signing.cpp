#include "platform/mac/security/code_signing.hpp"

namespace tw::platform {

std::string_view signingFailureName(SigningFailure failure) {
  switch (failure) {
    case SigningFailure::noSignature:
      return "no signature";
    case SigningFailure::invalid:
      return "invalid";
    case SigningFailure::requirementNotMet:
      return "requirement not met";
    case SigningFailure::notUnderstood:
      return "not understood";
  }
  return "invalid";
}

Expected<CodeRequirement, SigningError> CodeSigning::requirement(std::string_view text) {
  auto parsed = CodeRequirement::parse(text);
  if (!parsed) return Unexpected{SigningError{SigningFailure::notUnderstood, parsed.error()}};
  return std::move(*parsed);
}

}  // namespace tw::platform
