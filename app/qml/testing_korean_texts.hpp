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

// What a person reading Korean sees of a view. The tests that use it run only
// in a copy of the test program that sits in a bundle with the shipped tables
// on a Mac that prefers Korean (tests/korean_windows_test.cpp starts it);
// elsewhere the main tables are empty and they skip.
namespace tw::testing {

inline bool showsKorean() { return TextTables::main().language.starts_with("ko"); }

// Where the copy keeps the pictures of the windows it draws, for a person to
// look at; empty when nobody asked for them.
inline std::filesystem::path koreanPictureFolder() {
  const char* folder = std::getenv("TW_KOREAN_PICTURES");
  return folder ? folder : "";
}

inline void saveKoreanPicture(const QImage& image, const std::string& name) {
  const auto folder = koreanPictureFolder();
  if (!folder.empty()) image.save(QString::fromStdString((folder / (name + ".png")).string()));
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

// The texts a Korean reader should not see: a text not written in Hangul
// that, once every piece of outside data it holds (display, Mac and profile
// names, shown as they are) is taken out, still has a word in Latin letters
// that the Korean tables never write. An English key shown in place of its
// translation is such a text.
inline std::vector<std::string> textsNotInKorean(const std::vector<std::string>& texts,
                                                 const std::vector<std::string>& outside = {},
                                                 const TextTables& tables = TextTables::main()) {
  const auto hasHangul = [](const std::string& text) {
    // Precomposed Hangul syllables, U+AC00 to U+D7A3, start with EA to ED.
    for (const char c : text) {
      const auto lead = static_cast<unsigned char>(c);
      if (lead >= 0xEA && lead <= 0xED) return true;
    }
    return false;
  };
  const auto korean = latinWordsOf(tables);
  std::vector<std::string> wrong;
  for (const auto& text : texts) {
    if (hasHangul(text)) continue;
    std::string rest = text;
    for (const auto& datum : outside) {
      for (auto at = rest.find(datum); !datum.empty() && at != std::string::npos; at = rest.find(datum)) {
        rest.replace(at, datum.size(), " ");
      }
    }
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

}  // namespace tw::testing
