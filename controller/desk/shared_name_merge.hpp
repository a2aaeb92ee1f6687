#pragma once

#include <map>
#include <string>

namespace tw {

// Display names by physical monitor identifier.
using DisplayNames = std::map<std::string, std::string>;

// The names of a shared desk just read, merged with the names drafted here.
struct SharedNameMerge {
  DisplayNames names;
  // A name was changed here and, differently, on another Mac.
  bool conflict = false;

  // Three ways: `base` is what this Mac last took from the shared desk,
  // `local` what it shows now and `remote` what the desk holds now. A name
  // edited only here survives, one edited only elsewhere arrives, and where
  // both changed it the local one is kept and the conflict is told.
  static SharedNameMerge of(const DisplayNames& base, const DisplayNames& local, const DisplayNames& remote);
};

}  // namespace tw
