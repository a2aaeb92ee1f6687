#include "bundle/strings_file.hpp"

#include <QString>
#include <QStringDecoder>

namespace tw {
namespace {

QString decodeText(std::string_view bytes) {
  const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
  auto encoding = QStringConverter::encodingForData(view);
  QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
  return decoder.decode(view);
}

bool isBareWordCharacter(QChar c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'$' || c == u'+' || c == u'/' || c == u':' || c == u'.' || c == u'-';
}

int hexValue(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
  if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
  return -1;
}

class Parser {
 public:
  explicit Parser(QString text) : text_(std::move(text)) {}

  std::optional<std::map<std::string, std::string>> table() {
    std::map<std::string, std::string> entries;
    for (;;) {
      if (!skipSpaceAndComments()) return std::nullopt;
      if (atEnd()) return entries;
      auto key = word();
      if (!key || !skipSpaceAndComments()) return std::nullopt;
      std::optional<QString> value;
      if (peek() == u'=') {
        ++at_;
        if (!skipSpaceAndComments()) return std::nullopt;
        value = word();
        if (!value || !skipSpaceAndComments()) return std::nullopt;
      } else {
        value = key;  // `"key";` stands for `"key" = "key";`
      }
      if (peek() != u';') return std::nullopt;
      ++at_;
      entries[key->toStdString()] = value->toStdString();
    }
  }

 private:
  bool atEnd() const { return at_ >= text_.size(); }
  QChar peek() const { return atEnd() ? QChar() : text_[at_]; }

  // False for an unterminated block comment.
  bool skipSpaceAndComments() {
    while (!atEnd()) {
      const QChar c = text_[at_];
      if (c.isSpace() || c == QChar(0xFEFF)) {
        ++at_;
      } else if (c == u'/' && at_ + 1 < text_.size() && text_[at_ + 1] == u'*') {
        const auto end = text_.indexOf(QStringLiteral("*/"), at_ + 2);
        if (end < 0) return false;
        at_ = end + 2;
      } else if (c == u'/' && at_ + 1 < text_.size() && text_[at_ + 1] == u'/') {
        while (!atEnd() && text_[at_] != u'\n') ++at_;
      } else {
        return true;
      }
    }
    return true;
  }

  std::optional<QString> word() {
    if (peek() == u'"') return quoted();
    const auto start = at_;
    while (!atEnd() && isBareWordCharacter(text_[at_])) ++at_;
    if (at_ == start) return std::nullopt;
    return text_.mid(start, at_ - start);
  }

  std::optional<QString> quoted() {
    ++at_;  // opening quote
    QString out;
    while (!atEnd()) {
      const QChar c = text_[at_++];
      if (c == u'"') return out;
      if (c != u'\\') {
        out += c;
        continue;
      }
      if (atEnd()) return std::nullopt;
      if (!escape(out)) return std::nullopt;
    }
    return std::nullopt;  // unterminated
  }

  bool escape(QString& out) {
    const QChar c = text_[at_++];
    switch (c.unicode()) {
      case u'n': out += u'\n'; return true;
      case u't': out += u'\t'; return true;
      case u'r': out += u'\r'; return true;
      case u'a': out += QChar(0x07); return true;
      case u'b': out += QChar(0x08); return true;
      case u'f': out += QChar(0x0C); return true;
      case u'v': out += QChar(0x0B); return true;
      case u'U':
      case u'u': {
        int value = 0;
        int digits = 0;
        while (digits < 4 && !atEnd() && hexValue(text_[at_]) >= 0) {
          value = value * 16 + hexValue(text_[at_++]);
          ++digits;
        }
        if (digits == 0) return false;
        out += QChar(static_cast<char16_t>(value));
        return true;
      }
      default:
        break;
    }
    if (c >= u'0' && c <= u'7') {
      int value = c.unicode() - u'0';
      for (int digits = 1; digits < 3 && !atEnd() && text_[at_] >= u'0' && text_[at_] <= u'7'; ++digits) {
        value = value * 8 + (text_[at_++].unicode() - u'0');
      }
      out += QChar(static_cast<char16_t>(value));
      return true;
    }
    out += c;  // \" \' \\ and any other character stand for themselves
    return true;
  }

  QString text_;
  qsizetype at_ = 0;
};

}  // namespace

std::optional<std::map<std::string, std::string>> StringsFile::parse(std::string_view bytes) {
  return Parser(decodeText(bytes)).table();
}

}  // namespace tw
