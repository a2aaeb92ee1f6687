// The code-signature check of one role's bundle: the maker's pinned leaf and
// team, the role's identifier, entitlements and designated requirement.

#include <nlohmann/json.hpp>

#include "base/hexadecimal.hpp"
#include "platform/runtime/crypto/sha1.hpp"
#include "update/public_update_process.hpp"
#include "update/public_update_verification.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Role = PublicUpdateVerification::Role;

constexpr std::string_view kDesignatedPrefix = "designated => ";

// Valid only for code of `identifier` whose leaf is exactly the maker's
// pinned certificate, issued as a Developer ID of the maker's team.
std::string validityRequirement(std::string_view identifier, const SignerIdentity& signer) {
  std::string text = "identifier \"";
  text += identifier;
  text +=
      "\" and anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and certificate "
      "leaf[field.1.2.840.113635.100.6.1.13] exists and certificate leaf[subject.OU] = \"";
  text += signer.team;
  text += "\" and certificate leaf = H\"";
  text += signer.leaf;
  text += "\"";
  return text;
}

std::string upperCaseHexadecimal(std::span<const uint8_t> bytes) {
  std::string hex = Hexadecimal::encode(bytes);
  for (char& c : hex) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return hex;
}

// The entitlements a role is signed with: with a profile, its application
// identifier, its team and its keychain groups (the background agent's one
// group of the remote host keys, none for the others); without, none.
nlohmann::json expectedEntitlements(const Role& role, std::string_view team) {
  nlohmann::json entitlements = nlohmann::json::object();
  if (!role.profile) return entitlements;
  const std::string prefix(team);
  nlohmann::json groups = nlohmann::json::array();
  if (role.id.ends_with(".background")) groups.push_back(prefix + ".com.vesk.Quorvane.remote-host");
  entitlements["com.apple.application-identifier"] = prefix + "." + role.id;
  entitlements["com.apple.developer.team-identifier"] = prefix;
  entitlements["keychain-access-groups"] = std::move(groups);
  return entitlements;
}

// The one "designated => " line of codesign's output is the expected one.
bool printsDesignatedRequirement(std::string_view output, const std::string& expected) {
  size_t designated = 0;
  bool matches = false;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (!line.starts_with(kDesignatedPrefix)) continue;
    ++designated;
    matches = line.substr(kDesignatedPrefix.size()) == expected;
  }
  return designated == 1 && matches;
}

}  // namespace

using Verification = PublicUpdateVerification;

PublicUpdateResult<void> Verification::signature(const fs::path& bundle, const Role& role,
                                                 const VerificationContext& context) {
  const SignerIdentity signer = context.signer.value_or(Verification::signer());
  platform::CodeSigning& signing = context.signing ? *context.signing : platform::CodeSigning::system();
  const std::string path = bundle.string();

  const auto validity = platform::CodeSigning::requirement(validityRequirement(role.id, signer));
  if (auto made = require(validity.hasValue()); !made) return made;
  const auto valid = signing.validate(path, *validity, {.allArchitectures = true, .nested = true, .strict = true});
  if (auto held = require(valid.hasValue()); !held) return held;

  const auto info = signing.staticInfo(path);
  if (auto read = require(info.hasValue()); !read) return read;
  if (auto pinned = require(!info->leafCertificate.empty() &&
                            upperCaseHexadecimal(platform::crypto::sha1(info->leafCertificate)) == signer.leaf);
      !pinned) {
    return pinned;
  }
  if (auto named = require(info->identifier == role.id && info->team == signer.team); !named) return named;
  // Compared as plain dictionaries, whatever order the signature keeps.
  const nlohmann::json entitlements =
      info->entitlements.is_null() ? nlohmann::json::object() : nlohmann::json(info->entitlements);
  if (auto entitled = require(entitlements == expectedEntitlements(role, signer.team)); !entitled) return entitled;

  const platform::Clock& clock = context.clock ? *context.clock : platform::Clock::system();
  const auto printed = PublicUpdateProcess::command("/usr/bin/codesign", {"-dr", "-", path}, toolTimeout, clock);
  if (!printed) return Unexpected{printed.error()};
  return require(printsDesignatedRequirement(*printed, requirement(role.id, signer.team)));
}

}  // namespace tw
