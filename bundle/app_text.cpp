#include "bundle/app_text.hpp"

#include <array>
#include <optional>

#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace tw {
namespace {

using Table = TextTables::Table;

constexpr int kMaximumDepth = 4;
constexpr size_t kMaximumPatternLineBytes = 4096;

struct LegacyPattern {
  QRegularExpression expression;
  std::string templateKey;
  bool recursive;
};

QRegularExpression compiled(const char* pattern) {
  QRegularExpression expression(QString::fromUtf8(pattern));
  // The patterns are fixed; one that does not compile is a programming error.
  if (!expression.isValid()) qFatal("invalid text pattern: %s", pattern);
  expression.optimize();
  return expression;
}

// Older builds and other Macs composed these messages from parts; each row
// names the template whose translation rebuilds the line.
const std::vector<LegacyPattern>& legacyPatterns() {
  static const std::vector<LegacyPattern> patterns = [] {
    struct Row {
      const char* pattern;
      const char* key;
      bool recursive;
    };
    static constexpr Row kRows[] = {
        {R"(^(.+)에는 도우미가 없어 화면을 함께 이동해야 합니다\.$)", "%@에는 도우미가 없어 화면을 함께 이동해야 합니다.",
         false},
        {R"(^(.+)과 (.+)이 겹칩니다\. 겹침을 해소한 뒤 저장해 주세요\.$)",
         "%@과 %@이 겹칩니다. 겹침을 해소한 뒤 저장해 주세요.", false},
        {R"(^작업 시간이 초과되었습니다: (.+)$)", "작업 시간이 초과되었습니다: %@", false},
        {R"(^macOS에 화면 회전을 요청하지 못했습니다 \((-?[0-9]+)\)\.$)", "macOS에 화면 회전을 요청하지 못했습니다 (%@).",
         false},
        {R"(^적용 실패 후 원래 위치 확인이 필요합니다: (.+)$)", "적용 실패 후 원래 위치 확인이 필요합니다: %@", true},
        {R"(^설정 적용 후 복원을 확인할 수 없습니다\. 자동 복원을 다시 시도합니다: (.+)$)",
         "설정 적용 후 복원을 확인할 수 없습니다. 자동 복원을 다시 시도합니다: %@", true},
        {R"(^복원 확인 필요: (.+)$)", "복원 확인 필요: %@", true},
        {R"(^연결 복원 기록을 저장하지 못했습니다: (.+)$)", "연결 복원 기록을 저장하지 못했습니다: %@", true},
        {R"(^복원을 확인하지 못했습니다\. 해당 Mac의 자동 복원을 기다려 주세요\. (.+)$)",
         "복원을 확인하지 못했습니다. 해당 Mac의 자동 복원을 기다려 주세요. %@", true},
        {R"(^일부 Mac의 설정 유지 확인이 끝나지 않았습니다\. 현재 상태를 확인해 주세요\. (.+)$)",
         "일부 Mac의 설정 유지 확인이 끝나지 않았습니다. 현재 상태를 확인해 주세요. %@", true},
        {R"(^설정을 유지하지 못했습니다\. 현재 상태를 확인해 주세요\. (.+)$)",
         "설정을 유지하지 못했습니다. 현재 상태를 확인해 주세요. %@", true},
        {R"(^(.+) 복원 확인을 다시 시도하고 있습니다\.$)", "%@ 복원 확인을 다시 시도하고 있습니다.", true},
    };
    std::vector<LegacyPattern> out;
    for (const auto& row : kRows) out.push_back({compiled(row.pattern), row.key, row.recursive});
    return out;
  }();
  return patterns;
}

// Messages that a program without tables of its own (the helper) fills
// from one of these templates, or writes from the same fixed pieces, in
// Korean: a line of such a form reads as the template's translation with
// the same parts. Tried only where the cleaning leaves a line as it is.
const std::vector<LegacyPattern>& composedPatterns() {
  static const std::vector<LegacyPattern> patterns = [] {
    static constexpr const char* kTemplates[] = {
        "macOS 화면 회전을 확인하지 못했습니다 (%@).",
        "출력이 허용된 크기를 넘었습니다: %@",
    };
    std::vector<LegacyPattern> out;
    for (const char* key : kTemplates) {
      // The template's fixed pieces as they are, each "%@" one part.
      const QStringList pieces = QString::fromUtf8(key).split(QStringLiteral("%@"));
      QStringList escaped;
      for (const auto& piece : pieces) escaped << QRegularExpression::escape(piece);
      const QString pattern = QStringLiteral("^") + escaped.join(QStringLiteral("(.+)")) + QStringLiteral("$");
      out.push_back({compiled(pattern.toUtf8().constData()), key, false});
    }
    return out;
  }();
  return patterns;
}

const QRegularExpression& hangulPattern() {
  static const QRegularExpression pattern = compiled(R"([가-힣])");
  return pattern;
}

const QRegularExpression& trailingCodePattern() {
  static const QRegularExpression pattern = compiled(R"( \(-?[0-9]+\)$)");
  return pattern;
}

// A double as printf's "%.Nf" writes it, with the locale's decimal separator.
std::string decimalText(double value, int decimals) {
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(value, 'f', decimals).toStdString();
}

std::string textOf(const AppText::Argument& argument) {
  if (const auto* text = std::get_if<std::string>(&argument)) return *text;
  if (const auto* number = std::get_if<uint32_t>(&argument)) return std::to_string(*number);
  if (const auto* number = std::get_if<int64_t>(&argument)) return std::to_string(*number);
  return decimalText(std::get<double>(argument), 6);
}

// The argument for a "%.Nf": numbers of any kind; nothing for a text.
std::optional<std::string> decimalOf(const AppText::Argument& argument, int decimals) {
  if (const auto* number = std::get_if<uint32_t>(&argument)) return decimalText(*number, decimals);
  if (const auto* number = std::get_if<int64_t>(&argument)) return decimalText(static_cast<double>(*number), decimals);
  if (const auto* value = std::get_if<double>(&argument)) return decimalText(*value, decimals);
  return std::nullopt;
}

// An unsigned 32-bit decimal: optional sign, ASCII digits, nothing else.
std::optional<uint32_t> parseUnsigned(const std::string& text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::string messageLine(const std::string& line, int depth, const TextTables& tables);

// The first of `patterns` that matches the whole line, filled into its
// template's translation: the line as it is when that template has none;
// nothing when no pattern matches.
std::optional<std::string> patternLine(const std::vector<LegacyPattern>& patterns, const QString& text,
                                       const std::string& line, int depth, const TextTables& tables) {
  for (const auto& pattern : patterns) {
    const auto match = pattern.expression.match(text);
    if (!match.hasMatch()) continue;
    const auto& translated = tables.lookup(Table::messages, pattern.templateKey);
    if (translated == pattern.templateKey) return line;
    std::vector<AppText::Argument> parts;
    for (int group = 1; group <= pattern.expression.captureCount(); ++group) {
      if (match.capturedStart(group) < 0) continue;
      const std::string part = match.captured(group).toStdString();
      parts.emplace_back(pattern.recursive ? messageLine(part, depth + 1, tables) : part);
    }
    return AppText::formatted(translated, parts);
  }
  return std::nullopt;
}

std::string messageLine(const std::string& line, int depth, const TextTables& tables) {
  const auto& direct = tables.lookup(Table::messages, line);
  if (direct != line) return direct;
  if (depth >= kMaximumDepth || line.size() > kMaximumPatternLineBytes) return line;
  const QString text = QString::fromStdString(line);
  if (!hangulPattern().match(text).hasMatch()) return line;

  // A known sentence followed by a status code: " (-50)".
  if (const auto code = trailingCodePattern().match(text); code.hasMatch()) {
    const std::string prefix = text.left(code.capturedStart()).toStdString();
    const auto& translated = tables.lookup(Table::messages, prefix);
    if (translated != prefix) return translated + code.captured().toStdString();
  }

  if (auto matched = patternLine(legacyPatterns(), text, line, depth, tables)) return *matched;

  // What the rules leave as it is may still be a form of a program
  // without tables.
  const auto leftAsItIs = [&] { return patternLine(composedPatterns(), text, line, depth, tables).value_or(line); };
  static const std::string kSeparator = ": ";
  static const std::string kThisMac = "이 Mac";
  const auto separator = line.find(kSeparator);
  if (separator == std::string::npos) return leftAsItIs();
  const std::string head = line.substr(0, separator);
  const std::string tail = line.substr(separator + kSeparator.size());
  const std::string cleaned = messageLine(tail, depth + 1, tables);
  if (cleaned == tail && head != kThisMac) return leftAsItIs();
  const std::string newHead = head == kThisMac ? tables.lookup(Table::messages, kThisMac) : head;
  return newHead + kSeparator + cleaned;
}

}  // namespace

std::string AppText::formatted(const std::string& text, const std::vector<Argument>& arguments) {
  std::string out;
  out.reserve(text.size());
  size_t next = 0;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '%') {
      out += text[at++];
      continue;
    }
    if (at + 1 < text.size() && text[at + 1] == '%') {
      out += '%';
      at += 2;
      continue;
    }
    size_t end = at + 1;
    std::optional<size_t> position;
    size_t digits = end;
    size_t number = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits - end < 6) {
      number = number * 10 + static_cast<size_t>(text[digits] - '0');
      ++digits;
    }
    if (digits > end && digits < text.size() && text[digits] == '$' && number > 0) {
      position = number - 1;
      end = digits + 1;
    }
    // A precision of one digit, then 'f': a double.
    std::optional<int> decimals;
    if (end + 2 < text.size() && text[end] == '.' && text[end + 1] >= '0' && text[end + 1] <= '9' &&
        text[end + 2] == 'f') {
      decimals = text[end + 1] - '0';
      end += 2;
    }
    if (!decimals) {
      for (int length = 0; length < 2 && end < text.size() && text[end] == 'l'; ++length) ++end;
    }
    const char conversion = end < text.size() ? text[end] : '\0';
    const bool known =
        decimals || conversion == '@' || conversion == 'u' || conversion == 'd' || conversion == 'i';
    const size_t index = position ? *position : next;
    const auto decimal = decimals && index < arguments.size() ? decimalOf(arguments[index], *decimals) : std::nullopt;
    if (!known || index >= arguments.size() || (decimals && !decimal)) {
      // Unknown or unfilled: keep the placeholder as written.
      const size_t stop = known ? end + 1 : at + 1;
      out.append(text, at, stop - at);
      if (known && !position) ++next;
      at = stop;
      continue;
    }
    out += decimal ? *decimal : textOf(arguments[index]);
    if (!position) ++next;
    at = end + 1;
  }
  return out;
}

std::string AppText::string(const std::string& key, const TextTables& tables) {
  return tables.lookup(Table::interface, key);
}

std::string AppText::format(const std::string& key, const std::vector<Argument>& arguments, const TextTables& tables) {
  return formatted(tables.lookup(Table::interface, key), arguments);
}

std::string AppText::messageFormat(const std::string& key, const std::vector<Argument>& arguments,
                                   const TextTables& tables) {
  return formatted(tables.lookup(Table::messages, key), arguments);
}

std::string AppText::localized(const std::string& key, const std::vector<Argument>& arguments,
                               const TextTables& tables) {
  return formatted(tables.lookup(Table::localizable, key), arguments);
}

std::string AppText::message(const std::string& key, const TextTables& tables) {
  const auto& whole = tables.lookup(Table::messages, key);
  if (whole != key || key.empty()) return whole;
  std::string out;
  size_t start = 0;
  for (;;) {
    const auto end = key.find('\n', start);
    out += messageLine(key.substr(start, end == std::string::npos ? std::string::npos : end - start), 0, tables);
    if (end == std::string::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

std::string AppText::displayName(const std::string& name, bool compact, const TextTables& tables) {
  static const std::string kNumbered = "디스플레이 ";
  if (name.starts_with(kNumbered)) {
    if (const auto number = parseUnsigned(name.substr(kNumbered.size()))) {
      return format("Display %u", {*number}, tables);
    }
  }
  if (name == "내장 Retina 디스플레이" && compact) return string("Built-in Retina", tables);
  for (const char* known : {"연결된 화면", "디스플레이", "내장 디스플레이", "내장 Retina 디스플레이"}) {
    if (name == known) return tables.lookup(Table::messages, name);
  }
  return name;
}

std::string AppText::macName(const std::string& name, const TextTables& tables) {
  return name == "다른 Mac" ? tables.lookup(Table::messages, name) : name;
}

}  // namespace tw
