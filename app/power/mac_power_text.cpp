#include "app/power/mac_power_text.hpp"

#include <vector>

#include <QLocale>

#include "bundle/app_text.hpp"

namespace tw {
namespace {

// A count in the digits of the user's locale, without group separators, so
// that any 64-bit value is written whole.
std::string localeNumber(int64_t value) {
  QLocale locale = QLocale::system();
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(static_cast<qlonglong>(value)).toStdString();
}

// Each argument is substituted once: a text that holds "%@" stays as it is.
std::string filledPowerText(const std::string& key, const std::string& argument, const TextTables& tables) {
  return AppText::formatted(MacPowerText::string(key, tables), {argument});
}

bool isKorean(const std::string& language) { return language.substr(0, language.find_first_of("_-")) == "ko"; }

// Hours, minutes and seconds in the abbreviated units of the tables'
// language; never days, every zero unit dropped. Only positive values of a
// minute or more reach it.
std::string components(int64_t seconds, const TextTables& tables) {
  const bool korean = isKorean(tables.language);
  const struct {
    int64_t value;
    const char* unit;
  } parts[] = {
      {seconds / 3600, korean ? "시간" : "h"},
      {seconds % 3600 / 60, korean ? "분" : "m"},
      {seconds % 60, korean ? "초" : "s"},
  };
  std::string out;
  for (const auto& part : parts) {
    if (part.value == 0) continue;
    if (!out.empty()) out += ' ';
    out += localeNumber(part.value) + part.unit;
  }
  return out.empty() ? localeNumber(seconds) : out;
}

}  // namespace

std::string MacPowerText::string(const std::string& key, const TextTables& tables) {
  return tables.lookup(TextTables::Table::macPower, key);
}

std::string MacPowerText::duration(int64_t seconds, const TextTables& tables) {
  if (seconds == 0) return MacPowerText::string("Immediate", tables);
  if (seconds % 3600 == 0) return filledPowerText("%ld hr", localeNumber(seconds / 3600), tables);
  if (seconds < 3600 && seconds % 60 == 0) return filledPowerText("%ld min", localeNumber(seconds / 60), tables);
  if (seconds < 60) return filledPowerText("%ld sec", localeNumber(seconds), tables);
  return components(seconds, tables);
}

std::string MacPowerText::title(MacPowerField field, const TextTables& tables) {
  switch (field) {
    case MacPowerField::screenSaver:
      return MacPowerText::string("Screen saver", tables);
    case MacPowerField::displayOff:
      return MacPowerText::string("Turn display off", tables);
    case MacPowerField::lock:
      return MacPowerText::string("Lock Mac", tables);
  }
  return {};
}

std::string MacPowerText::setting(MacPowerField field, const MacPowerSettingsDraft& draft,
                                  const TextTables& tables) {
  const auto value = draft.value(field);
  if (field == MacPowerField::lock) {
    if (!value) return MacPowerText::string("Manually only", tables);
    if (*value == 0) return MacPowerText::string("When the screen saver starts or the display turns off", tables);
    return filledPowerText("%@ after screen saver or display off", duration(*value, tables), tables);
  }
  if (!value) return MacPowerText::string(field == MacPowerField::screenSaver ? "Off" : "Manually only", tables);
  return filledPowerText("After %@", duration(*value, tables), tables);
}

}  // namespace tw
