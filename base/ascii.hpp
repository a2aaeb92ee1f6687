#pragma once

#include <algorithm>
#include <string_view>

namespace tw {

// Whether every byte is ASCII. ASCII text is its own NFC form, so the text
// comparisons take this shortcut before asking Qt.
inline bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether two texts are equal when ASCII letters are compared without regard
// to case (UUID texts, say); other bytes must match exactly.
inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace tw
