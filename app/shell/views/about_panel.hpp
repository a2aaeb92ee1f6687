#pragma once

#include <string>

#include "bundle/app_bundle.hpp"
#include "bundle/text_tables.hpp"

namespace tw {

// What the About panel says of the application, as the platform's own
// panel fills it by default: the name it is given, the version from the
// information dictionary with its build number, and the dictionary's
// copyright line when it carries one. The texts come from the bundle, so a
// view shows them as plain text.
struct AboutPanel {
  std::string name;
  // "Version 1.2 (34)", in the tables' language: the version alone when
  // the build is missing or reads the same, the build alone when the
  // version is missing, empty when both are.
  std::string version;
  std::string copyright;

  static AboutPanel of(std::string name, const AppBundle& bundle, const TextTables& tables = TextTables::main());

  friend bool operator==(const AboutPanel&, const AboutPanel&) = default;
};

}  // namespace tw
