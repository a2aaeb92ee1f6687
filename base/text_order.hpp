#pragma once

// The one order of texts: by the Unicode scalar values of their canonically
// composed (NFC) forms, a proper prefix before any longer text. Sorts by this
// order are stable, so equal keys keep their input order and results repeat.

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The NFC form of a UTF-8 text, in UTF-8. Byte order of UTF-8 is scalar
// order, so comparing these keys bytewise gives the text order. Invalid
// UTF-8 sequences become U+FFFD.
std::string textOrderKey(std::string_view text);

// Negative, zero or positive as a sorts before, equal to or after b.
int compareText(std::string_view a, std::string_view b);

inline bool textLess(std::string_view a, std::string_view b) { return compareText(a, b) < 0; }

// Sorts `items` stably by the text order of `keyOf(item)`; each key is
// normalised once.
template <class T, class KeyOf>
void stableSortByText(std::vector<T>& items, KeyOf keyOf) {
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const auto& item : items) keys.push_back(textOrderKey(keyOf(item)));
  std::vector<size_t> order(items.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace tw
