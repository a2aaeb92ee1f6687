#include "platform/mac/security/code_requirement.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "base/hexadecimal.hpp"
#include "platform/mac/security/code_signing.hpp"
#include "platform/runtime/crypto/sha1.hpp"

namespace tw::platform {

namespace {

constexpr std::string_view kDeveloperIntermediate = "field.1.2.840.113635.100.6.2.6";
constexpr std::string_view kDeveloperLeaf = "field.1.2.840.113635.100.6.1.13";
constexpr std::string_view kStoreLeaf = "field.1.2.840.113635.100.6.1.9";

struct RequirementToken {
  enum class Kind { word, text, digest, open, close, openBracket, closeBracket, equals, end };
  Kind kind = Kind::end;
  std::string value;
};

bool isRequirementWordByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' || c == '-';
}

// The tokens of a requirement text, comments dropped; nothing when a comment
// or a text is not closed, or a byte belongs to no token.
std::optional<std::vector<RequirementToken>> tokensOf(std::string_view text) {
  std::vector<RequirementToken> tokens;
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++at;
    } else if (text.substr(at, 2) == "/*") {
      const size_t end = text.find("*/", at + 2);
      if (end == std::string_view::npos) return std::nullopt;
      at = end + 2;
    } else if (c == '"' || (c == 'H' && at + 1 < text.size() && text[at + 1] == '"')) {
      const bool digest = c == 'H';
      at += digest ? 2 : 1;
      std::string value;
      while (true) {
        if (at >= text.size()) return std::nullopt;
        if (text[at] == '"') break;
        if (text[at] == '\\') {
          if (++at >= text.size()) return std::nullopt;
        }
        value += text[at++];
      }
      ++at;
      tokens.push_back({digest ? RequirementToken::Kind::digest : RequirementToken::Kind::text, std::move(value)});
    } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '=') {
      const RequirementToken::Kind kind = c == '('   ? RequirementToken::Kind::open
                               : c == ')' ? RequirementToken::Kind::close
                               : c == '[' ? RequirementToken::Kind::openBracket
                               : c == ']' ? RequirementToken::Kind::closeBracket
                                          : RequirementToken::Kind::equals;
      tokens.push_back({kind, std::string(1, c)});
      ++at;
    } else if (isRequirementWordByte(c)) {
      const size_t start = at;
      while (at < text.size() && isRequirementWordByte(text[at])) ++at;
      tokens.push_back({RequirementToken::Kind::word, std::string(text.substr(start, at - start))});
    } else {
      return std::nullopt;
    }
  }
  tokens.push_back({RequirementToken::Kind::end, {}});
  return tokens;
}

bool isHexDigest(const std::string& text) {
  return text.size() == 40 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return text;
}

using RequirementNode = CodeRequirement::Node;

// Recursive descent over the tokens; every failure is "not understood".
class RequirementParser {
 public:
  explicit RequirementParser(std::vector<RequirementToken> tokens) : tokens_(std::move(tokens)) {}

  Expected<std::vector<RequirementNode>> requirement() {
    auto root = any(0);
    if (!root) return Unexpected{root.error()};
    if (peek().kind != RequirementToken::Kind::end) return Unexpected{std::string("text after the requirement")};
    return std::move(nodes_);
  }

 private:
  const RequirementToken& peek() const { return tokens_[at_]; }
  const RequirementToken& next() { return tokens_[at_ < tokens_.size() - 1 ? at_++ : at_]; }
  bool word(std::string_view text) {
    if (peek().kind != RequirementToken::Kind::word || peek().value != text) return false;
    ++at_;
    return true;
  }
  size_t add(RequirementNode node) {
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }
  Unexpected<std::string> refused(std::string why) { return Unexpected{std::move(why)}; }

  Expected<size_t> any(size_t depth) {
    std::vector<size_t> terms;
    do {
      auto term = all(depth);
      if (!term) return term;
      terms.push_back(*term);
    } while (word("or"));
    return terms.size() == 1 ? terms[0] : add({RequirementNode::Kind::any, {}, std::move(terms)});
  }

  Expected<size_t> all(size_t depth) {
    std::vector<size_t> factors;
    do {
      auto factor = primary(depth);
      if (!factor) return factor;
      factors.push_back(*factor);
    } while (word("and"));
    return factors.size() == 1 ? factors[0] : add({RequirementNode::Kind::all, {}, std::move(factors)});
  }

  Expected<size_t> primary(size_t depth) {
    if (peek().kind == RequirementToken::Kind::open) {
      if (depth + 1 > CodeRequirement::maximumDepth) return refused("parentheses nested too deeply");
      next();
      auto inner = any(depth + 1);
      if (!inner) return inner;
      if (next().kind != RequirementToken::Kind::close) return refused("an unbalanced parenthesis");
      return inner;
    }
    if (word("identifier")) {
      const RequirementToken& value = next();
      if (value.kind != RequirementToken::Kind::text && value.kind != RequirementToken::Kind::word) return refused("identifier without a value");
      return add({RequirementNode::Kind::identifier, value.value, {}});
    }
    if (word("anchor")) {
      if (!word("apple") || !word("generic")) return refused("an anchor clause other than apple generic");
      return add({RequirementNode::Kind::appleGeneric, {}, {}});
    }
    if (word("certificate")) return certificate();
    return refused("an unknown clause");
  }

  Expected<size_t> certificate() {
    const RequirementToken& which = next();
    if (which.kind != RequirementToken::Kind::word || (which.value != "leaf" && which.value != "1")) {
      return refused("an unknown certificate");
    }
    const bool leaf = which.value == "leaf";
    if (peek().kind == RequirementToken::Kind::equals) {
      next();
      const RequirementToken& digest = next();
      if (!leaf || digest.kind != RequirementToken::Kind::digest || !isHexDigest(digest.value)) {
        return refused("a certificate compared with no SHA-1 digest");
      }
      return add({RequirementNode::Kind::leafDigest, lowerCase(digest.value), {}});
    }
    if (next().kind != RequirementToken::Kind::openBracket) return refused("a certificate without a field");
    const RequirementToken& field = next();
    if (field.kind != RequirementToken::Kind::word || next().kind != RequirementToken::Kind::closeBracket) return refused("a malformed field");
    if (peek().kind == RequirementToken::Kind::equals) {
      next();
      const RequirementToken& value = next();
      if (!leaf || field.value != "subject.OU" ||
          (value.kind != RequirementToken::Kind::text && value.kind != RequirementToken::Kind::word)) {
        return refused("an unknown field comparison");
      }
      return add({RequirementNode::Kind::team, value.value, {}});
    }
    word("exists");
    if (!leaf && field.value == kDeveloperIntermediate) return add({RequirementNode::Kind::developerID, {}, {}});
    if (leaf && field.value == kDeveloperLeaf) return add({RequirementNode::Kind::developerID, {}, {}});
    if (leaf && field.value == kStoreLeaf) return add({RequirementNode::Kind::never, {}, {}});
    return refused("an unknown certificate field");
  }

  std::vector<RequirementToken> tokens_;
  size_t at_ = 0;
  std::vector<RequirementNode> nodes_;
};

}  // namespace

Expected<CodeRequirement> CodeRequirement::parse(std::string_view text) {
  if (text.size() > maximumText) return Unexpected{std::string("the requirement is too long")};
  auto tokens = tokensOf(text);
  if (!tokens) return Unexpected{std::string("an unterminated comment or text, or a stray character")};
  auto nodes = RequirementParser(std::move(*tokens)).requirement();
  if (!nodes) return Unexpected{nodes.error()};
  return CodeRequirement(std::move(*nodes));
}

bool CodeRequirement::isMetBy(const StaticSigningInfo& signature, const SigningAnchor& anchor) const {
  return !nodes_.empty() && holds(nodes_.size() - 1, signature, anchor);
}

bool CodeRequirement::holds(size_t index, const StaticSigningInfo& signature, const SigningAnchor& anchor) const {
  const Node& node = nodes_[index];
  switch (node.kind) {
    case RequirementNode::Kind::all:
      return std::all_of(node.children.begin(), node.children.end(),
                         [&](size_t child) { return holds(child, signature, anchor); });
    case RequirementNode::Kind::any:
      return std::any_of(node.children.begin(), node.children.end(),
                         [&](size_t child) { return holds(child, signature, anchor); });
    case RequirementNode::Kind::identifier:
      return signature.identifier == node.value;
    case RequirementNode::Kind::appleGeneric:
      return anchor.appleGeneric;
    case RequirementNode::Kind::developerID:
      return anchor.developerID;
    case RequirementNode::Kind::never:
      return false;
    case RequirementNode::Kind::team:
      return signature.team == node.value && anchor.team == node.value;
    case RequirementNode::Kind::leafDigest:
      return Hexadecimal::encode(crypto::sha1(signature.leafCertificate)) == node.value;
  }
  return false;
}

}  // namespace tw::platform
