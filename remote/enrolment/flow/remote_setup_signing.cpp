#include <ostream>

#include "platform/mac/security/code_signing.hpp"
#include "remote/enrolment/flow/remote_setup_process.hpp"

namespace tw::RemoteSetupProcess {

bool Signing::isChildOf(const Signing& parent) const {
  return identifier == parent.identifier + std::string(backgroundSuffix) && team == parent.team &&
         leaf == parent.leaf;
}

std::optional<RemoteFailure> Error::failure() const {
  if (const auto* failure = std::get_if<RemoteFailure>(&value_)) return *failure;
  return std::nullopt;
}

std::optional<std::string> Error::stage() const {
  if (const auto* failure = std::get_if<Failure>(&value_)) return failure->stage;
  return std::nullopt;
}

std::string Error::name() const {
  if (const auto* failure = std::get_if<RemoteFailure>(&value_)) return std::string(rawValue(*failure));
  return std::get<Failure>(value_).stage;
}

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.name(); }

Expected<Signing, Error> signing(const std::filesystem::path& path) {
  const auto info = platform::CodeSigning::system().staticInfo(path.string());
  // An ad hoc signature names no team: it proves nothing about who built it.
  if (!info || info->identifier.empty() || info->team.empty() || info->leafCertificate.empty()) {
    return Unexpected{RemoteFailure::forbidden};
  }
  return Signing{info->identifier, info->team, info->leafCertificate};
}

}  // namespace tw::RemoteSetupProcess
