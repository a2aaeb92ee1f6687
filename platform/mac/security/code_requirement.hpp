#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace tw::platform {

struct SigningAnchor;
struct StaticSigningInfo;

// A code requirement read from its text: clauses joined by "and" and "or",
// "and" binding tighter, with parentheses to group and comments `/* … */`
// skipped. The clauses understood:
// - `identifier "<I>"`: the signature's identifier is I;
// - `anchor apple generic`: the anchor is a generic one;
// - `certificate 1[field.1.2.840.113635.100.6.2.6]` and
//   `certificate leaf[field.1.2.840.113635.100.6.1.13]`, each with `exists`
//   or no operator: the anchor issues developer certificates;
// - `certificate leaf[field.1.2.840.113635.100.6.1.9]`: never met, since no
//   anchor issues that field;
// - `certificate leaf[subject.OU] = <T>`: the signature's and the anchor's
//   team are both T (a quoted text or a bare word);
// - `certificate leaf = H"<40 hex>"`: the SHA-1 of the leaf certificate,
//   in either letter case.
// Anything else cannot be read, so it can never be met by default.
class CodeRequirement {
 public:
  static constexpr size_t maximumText = 4096;
  static constexpr size_t maximumDepth = 16;

  // The requirement, or an error text saying why it cannot be read.
  static Expected<CodeRequirement> parse(std::string_view text);

  bool isMetBy(const StaticSigningInfo& signature, const SigningAnchor& anchor) const;

  // One clause or junction of the requirement's tree; the root is the last.
  struct Node {
    enum class Kind { all, any, identifier, appleGeneric, developerID, never, team, leafDigest };
    Kind kind = Kind::never;
    std::string value;
    std::vector<size_t> children;
  };

 private:
  explicit CodeRequirement(std::vector<Node> nodes) : nodes_(std::move(nodes)) {}
  bool holds(size_t node, const StaticSigningInfo& signature, const SigningAnchor& anchor) const;

  std::vector<Node> nodes_;
};

}  // namespace tw::platform
