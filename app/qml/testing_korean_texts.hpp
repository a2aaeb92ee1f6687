#pragma once

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bundle/text_tables.hpp"

// What a person reading Korean, or English, sees of a view. The tests that use
// it run only in a copy of the test program that sits in a bundle with the
// shipped tables on a Mac that prefers that language
// (tests/korean_windows_test.cpp starts both); elsewhere the main tables are
// empty and they skip.
namespace tw::testing {

inline bool showsKorean() { return TextTables::main().language.starts_with("ko"); }
inline bool showsEnglish() { return TextTables::main().language.starts_with("en"); }

// Where the copy keeps the pictures of the windows it draws, for a person to
// look at; empty when nobody asked for them.
inline std::filesystem::path koreanPictureFolder() {
  const char* folder = std::getenv("TW_KOREAN_PICTURES");
  return folder ? folder : "";
}

// Named after the view and, in English, marked as such.
inline void saveKoreanPicture(const QImage& image, const std::string& name) {
  const auto folder = koreanPictureFolder();
  const std::string shown = showsEnglish() ? name + "-en" : name;
  if (!folder.empty()) image.save(QString::fromStdString((folder / (shown + ".png")).string()));
}

// Every text that a visible item of `root` shows: the `text` of texts, labels,
// fields and buttons that are visible, not transparent and have a size.
inline void collectVisibleTexts(QQuickItem& item, std::vector<std::string>& texts) {
  if (!item.isVisible() || item.opacity() <= 0) return;
  const QVariant text = item.property("text");
  if (text.isValid() && text.canConvert<QString>() && item.width() > 0 && item.height() > 0) {
    const QString shown = text.toString().trimmed();
    if (!shown.isEmpty()) texts.push_back(shown.toStdString());
  }
  for (QQuickItem* child : item.childItems()) collectVisibleTexts(*child, texts);
}

inline std::vector<std::string> visibleTexts(QQuickItem& root) {
  std::vector<std::string> texts;
  collectVisibleTexts(root, texts);
  return texts;
}

inline std::vector<std::string> visibleTexts(QQuickWindow& window) { return visibleTexts(*window.contentItem()); }

// The words in Latin letters that the Korean tables write themselves
// ("Mac", "macOS", "px"), placeholders left out.
inline std::set<std::string> latinWordsOf(const TextTables& tables) {
  std::set<std::string> words;
  const std::regex placeholder(R"(%(\d+\$)?[-#0 +]*\d*(\.\d+)?l{0,2}[@dufsi])");
  const std::regex word("[A-Za-z]+");
  const auto add = [&](const std::string& text) {
    const std::string bare = std::regex_replace(text, placeholder, " ");
    for (auto it = std::sregex_iterator(bare.begin(), bare.end(), word); it != std::sregex_iterator(); ++it) {
      words.insert(it->str());
    }
  };
  for (const auto* table : {&tables.interface, &tables.messages, &tables.permissions, &tables.macPower,
                            &tables.localizable}) {
    for (const auto& [key, value] : *table) add(value);
  }
  return words;
}

// Precomposed Hangul syllables, U+AC00 to U+D7A3, start with EA to ED.
inline bool holdsHangul(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto lead = static_cast<unsigned char>(c);
    return lead >= 0xEA && lead <= 0xED;
  });
}

// `text` with every piece of outside data it holds (display, Mac and profile
// names, shown as they are) taken out.
inline std::string withoutOutsideData(std::string text, const std::vector<std::string>& outside) {
  for (const auto& datum : outside) {
    for (auto at = text.find(datum); !datum.empty() && at != std::string::npos; at = text.find(datum)) {
      text.replace(at, datum.size(), " ");
    }
  }
  return text;
}

// The texts a Korean reader should not see: a text not written in Hangul
// that, once its outside data is taken out, still has a word in Latin
// letters that the Korean tables never write. An English key shown in place
// of its translation is such a text.
inline std::vector<std::string> textsNotInKorean(const std::vector<std::string>& texts,
                                                 const std::vector<std::string>& outside = {},
                                                 const TextTables& tables = TextTables::main()) {
  const auto korean = latinWordsOf(tables);
  std::vector<std::string> wrong;
  for (const auto& text : texts) {
    if (holdsHangul(text)) continue;
    const std::string rest = withoutOutsideData(text, outside);
    std::string word;
    bool foreign = false;
    for (size_t at = 0; at <= rest.size() && !foreign; ++at) {
      const char c = at < rest.size() ? rest[at] : ' ';
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        word += c;
        continue;
      }
      foreign = !word.empty() && !korean.contains(word);
      word.clear();
    }
    if (foreign) wrong.push_back(text);
  }
  return wrong;
}

// The texts an English reader should not see: a text that, once its outside
// data is taken out, still holds Hangul. A Korean message shown without its
// translation is such a text.
inline std::vector<std::string> textsNotInEnglish(const std::vector<std::string>& texts,
                                                  const std::vector<std::string>& outside = {}) {
  std::vector<std::string> wrong;
  for (const auto& text : texts) {
    if (holdsHangul(withoutOutsideData(text, outside))) wrong.push_back(text);
  }
  return wrong;
}

}  // namespace tw::testing
