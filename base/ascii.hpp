#pragma once

#include <algorithm>
#include <string_view>

namespace tw {

// Whether every byte is ASCII. ASCII text is its own NFC form, so the text
// comparisons take this shortcut before asking Qt.
inline bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace tw
