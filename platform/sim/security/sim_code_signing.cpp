#include "platform/sim/security/sim_code_signing.hpp"

#include "platform/sim/security/bundle_listing.hpp"
#include "platform/sim/security/code_signature_file.hpp"
#include "platform/sim/state/faults.hpp"

namespace tw::platform::sim {

namespace {

Unexpected<SigningError> signingFailure(SigningFailure kind, std::string detail) {
  return Unexpected{SigningError{kind, std::move(detail)}};
}

// A staged fault of `call` for `path`: the call fails as invalid, so that a
// failing framework never reads as trusted code.
std::optional<SigningError> faultOf(const std::optional<SimHome>& home, const char* call, const std::string& path) {
  if (!home) return std::nullopt;
  const ApiFault fault = consultApiFault(*home, std::string("api:codeSigning.") + call, {{}, {{"path", path}}});
  if (!fault.failedStatus) return std::nullopt;
  return SigningError{SigningFailure::invalid, "status " + std::to_string(*fault.failedStatus)};
}

// The checked signature document of `bundle`; an unsigned bundle is no
// less invalid than a broken one once its code is to be trusted.
Expected<json::Json, SigningError> checkedSignatureOf(const std::string& bundle) {
  auto document = readSignatureDocument(bundle);
  if (!document) return signingFailure(SigningFailure::invalid, document.error());
  if (!*document) return signingFailure(SigningFailure::invalid, bundle + " is not signed");
  return std::move(**document);
}

// Whether the signature `document` of `bundle` holds: `digest`, that of its
// files as they are now, is the signed one, and an anchor verifies it.
Expected<SigningAnchor, SigningError> bundleSignatureHolds(const std::string& bundle, const json::Json& document,
                                                     const std::string& digest,
                                                     const std::vector<TrustAnchor>& anchors) {
  if (digest != document["digest"].get<std::string>()) {
    return signingFailure(SigningFailure::invalid, bundle + ": the files do not match the signature");
  }
  auto anchor = verifyingAnchor(document, anchors);
  if (!anchor) return signingFailure(SigningFailure::invalid, bundle + ": no trusted anchor verifies the signature");
  return *anchor;
}

}  // namespace

Expected<StaticSigningInfo, SigningError> SimCodeSigning::staticInfo(const std::string& path) {
  if (auto fault = faultOf(home_, "staticInfo", path)) return Unexpected{*fault};
  const auto location = locateSignature(path);
  if (!location) return signingFailure(SigningFailure::noSignature, path + " is not signed");
  auto document = readSignatureDocument(location->bundle);
  if (!document) return signingFailure(SigningFailure::invalid, document.error());
  if (!*document) return signingFailure(SigningFailure::noSignature, path + " is not signed");
  const json::Json& signature = **document;
  if (location->nested) {
    const auto entry = signature["nested"].find(*location->nested);
    if (entry == signature["nested"].end()) return signingFailure(SigningFailure::noSignature, path + " is not signed");
    return signedCodeOf(*entry);
  }
  return signedCodeOf(signature);
}

Expected<SigningAnchor, SigningError> SimCodeSigning::check(const std::string& path, SignatureCheck options) {
  if (auto fault = faultOf(home_, "check", path)) return Unexpected{*fault};
  const auto location = locateSignature(path);
  if (!location) return signingFailure(SigningFailure::noSignature, path + " is not signed");
  const auto anchors = home_ ? trustAnchors(*home_) : std::vector<TrustAnchor>();
  // A bare executable is signed by its entry in the bundle's signature, which
  // holds only while the bundle's does.
  const std::string& bundle = location->bundle;
  const auto document = checkedSignatureOf(bundle);
  if (!document) return Unexpected{document.error()};
  // One reading of the files serves the bundle and every bundle inside it.
  const auto files = BundleListing::read(bundle);
  if (!files) return signingFailure(SigningFailure::invalid, files.error());
  auto anchor = bundleSignatureHolds(bundle, *document, files->digest(), anchors);
  if (!anchor || !options.deep) return anchor;
  for (const auto& nested : nestedBundles(bundle)) {
    const auto inner = checkedSignatureOf(nested);
    if (!inner) return Unexpected{inner.error()};
    const auto held =
        bundleSignatureHolds(nested, *inner, files->digest(std::string_view(nested).substr(bundle.size() + 1)), anchors);
    if (!held) return Unexpected{held.error()};
  }
  return anchor;
}

Expected<SigningAnchor, SigningError> SimCodeSigning::validate(const std::string& path,
                                                               const CodeRequirement& requirement,
                                                               ValidationOptions options) {
  if (auto fault = faultOf(home_, "validate", path)) return Unexpected{*fault};
  auto anchor = check(path, {options.nested});
  if (!anchor) return anchor;
  auto info = staticInfo(path);
  if (!info) return Unexpected{info.error()};
  if (!requirement.isMetBy(*info, *anchor)) {
    return signingFailure(SigningFailure::requirementNotMet, path + " does not meet the requirement");
  }
  return anchor;
}

}  // namespace tw::platform::sim

namespace tw::platform {

CodeSigning& CodeSigning::system() {
  static sim::SimCodeSigning facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
