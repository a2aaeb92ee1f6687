#include "platform/sim/services/log_predicate.hpp"

#include <QString>
#include <cctype>
#include <optional>
#include <vector>

namespace tw::platform::sim {

namespace {

enum class PredicateOperator { equals, contains, containsIgnoringCase, beginsWith };

struct PredicateComparison {
  std::string field;  // the record's member
  PredicateOperator op = PredicateOperator::equals;
  std::string text;
};

}  // namespace

struct LogPredicate::Node {
  enum class Kind { comparison, allOf, anyOf };
  Kind kind = Kind::comparison;
  PredicateComparison comparison;
  std::vector<std::shared_ptr<const Node>> parts;
};

namespace {

using Node = LogPredicate::Node;

bool isWordByte(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A recursive-descent reader over the predicate text.
class PredicateReader {
 public:
  explicit PredicateReader(std::string_view text) : text_(text) {}

  Expected<std::shared_ptr<const Node>> whole() {
    auto root = anyOf();
    if (!root) return root;
    skipSpace();
    if (at_ != text_.size()) return failure("unexpected text");
    return root;
  }

 private:
  Expected<std::shared_ptr<const Node>> anyOf() { return joined(Node::Kind::anyOf, "OR"); }
  Expected<std::shared_ptr<const Node>> allOf() { return joined(Node::Kind::allOf, "AND"); }

  Expected<std::shared_ptr<const Node>> joined(Node::Kind kind, std::string_view keyword) {
    auto first = kind == Node::Kind::anyOf ? allOf() : factor();
    if (!first) return first;
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->parts.push_back(*first);
    while (takeKeyword(keyword)) {
      auto next = kind == Node::Kind::anyOf ? allOf() : factor();
      if (!next) return next;
      node->parts.push_back(*next);
    }
    if (node->parts.size() == 1) return node->parts.front();
    return std::shared_ptr<const Node>(node);
  }

  Expected<std::shared_ptr<const Node>> factor() {
    skipSpace();
    if (take('(')) {
      auto inner = anyOf();
      if (!inner) return inner;
      skipSpace();
      if (!take(')')) return failure("expected )");
      return inner;
    }
    const std::string word = takeWord();
    static const std::pair<std::string_view, const char*> kFields[] = {
        {"subsystem", "subsystem"}, {"process", "process"}, {"category", "category"}, {"eventMessage", "message"}};
    std::optional<std::string> member;
    for (const auto& [name, key] : kFields) {
      if (word == name) member = key;
    }
    if (!member) return failure(word.empty() ? "expected a field" : "unknown field " + word);
    auto op = takeOperator();
    if (!op) return Unexpected{op.error()};
    auto text = takeQuoted();
    if (!text) return Unexpected{text.error()};
    auto node = std::make_shared<Node>();
    node->comparison = PredicateComparison{*member, *op, *text};
    return std::shared_ptr<const Node>(node);
  }

  Expected<PredicateOperator> takeOperator() {
    skipSpace();
    if (text_.substr(at_).starts_with("==")) {
      at_ += 2;
      return PredicateOperator::equals;
    }
    const std::string word = takeWord();
    if (sameIgnoringCase(word, "BEGINSWITH")) return PredicateOperator::beginsWith;
    if (!sameIgnoringCase(word, "CONTAINS")) return Unexpected{where("expected ==, CONTAINS or BEGINSWITH")};
    if (text_.substr(at_).starts_with("[c]")) {
      at_ += 3;
      return PredicateOperator::containsIgnoringCase;
    }
    return PredicateOperator::contains;
  }

  Expected<std::string> takeQuoted() {
    skipSpace();
    if (!take('"')) return Unexpected{where("expected a quoted text")};
    std::string out;
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
      out += text_[at_++];
    }
    if (!take('"')) return Unexpected{where("unterminated text")};
    return out;
  }

  bool takeKeyword(std::string_view keyword) {
    skipSpace();
    const size_t start = at_;
    if (sameIgnoringCase(takeWord(), keyword)) return true;
    at_ = start;
    return false;
  }

  std::string takeWord() {
    skipSpace();
    const size_t start = at_;
    while (at_ < text_.size() && isWordByte(text_[at_])) ++at_;
    return std::string(text_.substr(start, at_ - start));
  }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  void skipSpace() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])) != 0) ++at_;
  }

  std::string where(const std::string& what) const { return what + " at offset " + std::to_string(at_); }
  Unexpected<std::string> failure(const std::string& what) const { return Unexpected{where(what)}; }

  std::string_view text_;
  size_t at_ = 0;
};

bool comparisonHolds(const PredicateComparison& c, const json::Json& entry) {
  const auto member = entry.find(c.field);
  const std::string value = member != entry.end() && member->is_string() ? member->get<std::string>() : std::string();
  switch (c.op) {
    case PredicateOperator::equals:
      return value == c.text;
    case PredicateOperator::contains:
      return value.find(c.text) != std::string::npos;
    case PredicateOperator::beginsWith:
      return value.starts_with(c.text);
    case PredicateOperator::containsIgnoringCase:
      return QString::fromStdString(value).contains(QString::fromStdString(c.text), Qt::CaseInsensitive);
  }
  return false;
}

bool predicateHolds(const Node& node, const json::Json& entry) {
  switch (node.kind) {
    case Node::Kind::comparison:
      return comparisonHolds(node.comparison, entry);
    case Node::Kind::allOf:
      for (const auto& part : node.parts) {
        if (!predicateHolds(*part, entry)) return false;
      }
      return true;
    case Node::Kind::anyOf:
      for (const auto& part : node.parts) {
        if (predicateHolds(*part, entry)) return true;
      }
      return false;
  }
  return false;
}

}  // namespace

Expected<LogPredicate> LogPredicate::parse(std::string_view text) {
  if (text.find_first_not_of(" \t\n") == std::string_view::npos) return LogPredicate(nullptr);
  auto root = PredicateReader(text).whole();
  if (!root) return Unexpected{"cannot read the predicate: " + root.error()};
  return LogPredicate(*root);
}

bool LogPredicate::matches(const json::Json& entry) const { return root_ == nullptr || predicateHolds(*root_, entry); }

}  // namespace tw::platform::sim
