#include "platform/sim/cli/command_args.hpp"

#include <algorithm>
#include <charconv>

namespace tw::platform::sim {

Expected<CommandArgs> CommandArgs::parse(const std::vector<std::string>& words,
                                         const std::vector<std::string_view>& flagNames,
                                         const std::vector<std::string_view>& valueNames) {
  const auto known = [](const std::vector<std::string_view>& names, std::string_view word) {
    return std::find(names.begin(), names.end(), word) != names.end();
  };
  CommandArgs out;
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (optionsEnded || word.rfind("--", 0) != 0) {
      out.positional.push_back(word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (known(flagNames, word)) {
      out.flags.insert(word);
    } else if (known(valueNames, word)) {
      if (i + 1 == words.size()) return Unexpected{word + " needs a value"};
      out.values[word].push_back(words[++i]);
    } else {
      return Unexpected{"unknown option " + word};
    }
  }
  return out;
}

std::optional<std::string> CommandArgs::value(std::string_view name) const {
  const auto found = values.find(name);
  if (found == values.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

std::vector<std::string> CommandArgs::all(std::string_view name) const {
  const auto found = values.find(name);
  return found == values.end() ? std::vector<std::string>() : found->second;
}

std::optional<uint64_t> parseUnsigned(std::string_view text, uint64_t max) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<int64_t> parseSigned(std::string_view text, int64_t min, int64_t max) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::pair<int64_t, int64_t>> parsePoint(std::string_view text) {
  constexpr int64_t kLimit = 1'000'000;
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto x = parseSigned(text.substr(0, comma), -kLimit, kLimit);
  const auto y = parseSigned(text.substr(comma + 1), -kLimit, kLimit);
  if (!x || !y) return std::nullopt;
  return std::make_pair(*x, *y);
}

}  // namespace tw::platform::sim
