#pragma once

// What every fuzz target shares: the input as text, a check that stops the
// run when a property breaks (libFuzzer then keeps the input), round trips
// through the record coding, and a private scratch folder for readers that
// take a file. Targets catch nothing themselves: a reader's own refusal comes
// back as a value, so any exception that escapes a target is a fault found.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/date.hpp"
#include "base/json_coding.hpp"

namespace tw::fuzz {

// The largest helper reply a session reads: the bound for any JSON input.
inline constexpr size_t helperReplyBytes = 4'194'304;

inline std::string_view textOf(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void broken(const char* property) {
  std::fprintf(stderr, "fuzz: property broken: %s\n", property);
  std::abort();
}

inline void require(bool holds, const char* property) {
  if (!holds) broken(property);
}

// A record that decodes encodes again (never throwing), and what it encodes
// to decodes to a record that encodes to the same text.
template <class T>
void requireRoundTrip(const T& decoded) {
  const std::string once = json::encode(decoded);
  const auto again = json::decode<T>(once);
  require(again.hasValue(), "an encoded record decodes again");
  require(json::encode(*again) == once, "an encoded record decodes to the same record");
}

template <class T>
void requireRoundTrip(const T& decoded, DateForm form) {
  const std::string once = json::encode(decoded, form);
  const auto again = json::decode<T>(once, form);
  require(again.hasValue(), "an encoded record decodes again");
  require(json::encode(*again, form) == once, "an encoded record decodes to the same record");
}

// Decodes `text` as a T in `form` the way the readers do and, when it is
// accepted, checks the round trip.
template <class T>
void decodeInForm(std::string_view text, DateForm form) {
  const auto decoded = json::decode<T>(text, form);
  if (decoded) requireRoundTrip(*decoded, form);
}

// Records that travel both inside helper replies (ISO-8601 dates) and in the
// data folder's files (seconds) are read in both forms.
template <class T>
void decodeInReplyAndFileForms(std::string_view text) {
  decodeInForm<T>(text, DateForm::iso8601);
  decodeInForm<T>(text, DateForm::referenceSeconds);
}

// A folder of this process's own under the temporary folder, made on first
// use and removed when the process exits normally.
inline const std::filesystem::path& scratchFolder() {
  struct Scratch {
    std::filesystem::path path;
    Scratch() {
      std::string pattern = (std::filesystem::temp_directory_path() / "tw-fuzz-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) broken("a scratch folder can be made");
      path = pattern;
    }
    ~Scratch() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Scratch scratch;
  return scratch.path;
}

// The lines of `text`, each without its line feed; a last line without one
// counts too.
inline std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// Replaces the file at `path` with exactly `bytes`.
inline void writeScratchFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) broken("a scratch file can be written");
}

}  // namespace tw::fuzz
