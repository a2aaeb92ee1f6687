#include "platform/sim/personas/defaults_persona.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>

#include "platform/mac/services/defaults.hpp"
#include "platform/mac/services/property_list.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/bounded_read.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "platform/sim/state/sim_desk.hpp"
#include "platform/sim/state/transaction.hpp"
#include "platform/sim/state/typed_value.hpp"

namespace tw::platform::sim {

namespace {

constexpr std::string_view kUcDomainName = "com.apple.universalcontrol";
constexpr size_t kImportLimit = 16 * 1024 * 1024;

PersonaRun defaultsFailed(const std::string& message) {
  writeAll(STDERR_FILENO, "defaults: " + message + "\n");
  return {1, std::nullopt};
}

PersonaRun defaultsUsage() {
  writeAll(STDERR_FILENO,
           "usage: defaults [-currentHost] import|read|write|delete|export <domain> [<key>|<file>] [<type> <value>]\n");
  return {64, std::nullopt};
}

std::optional<UserDefaults> defaultsDomain(const std::string& domain, bool currentHost) {
  return currentHost ? UserDefaults::currentHost(domain) : UserDefaults::suite(domain);
}

Expected<PropertyListValue> readImportFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Unexpected{"could not read " + path};
  auto bytes = readAtMost(fd.get(), kImportLimit + 1, path);
  if (!bytes || bytes->size() > kImportLimit) return Unexpected{"could not read " + path};
  auto value = decodePropertyList(*bytes);
  if (!value || !value->is_object()) return Unexpected{path + " is not a property-list dictionary"};
  return *value;
}

// Writes the domain's file whole; runs inside the desk's step when it has one.
Expected<void> replaceDomainFile(const SimHome& mac, const std::string& domain, bool currentHost,
                                 const PropertyListValue& values) {
  const std::string folder = currentHost ? "preferences/current" : "preferences/any";
  if (auto made = makePrivateDirectory(mac.path("preferences")); !made) return made;
  if (auto made = makePrivateDirectory(mac.path(folder)); !made) return made;
  auto transaction = Transaction::begin(mac);
  if (!transaction) return Unexpected{transaction.error()};
  const std::string facility = folder + "/" + domain;
  json::Json typed = json::Json::object();
  try {
    for (const auto& [key, value] : values.items()) typed[key] = typedValue(value);
  } catch (const json::EncodeError& e) {
    return Unexpected{std::string(e.what())};
  }
  if (transaction->has(facility)) {
    auto document = transaction->edit(facility);
    if (!document) return Unexpected{document.error()};
    (**document)["values"] = std::move(typed);
  } else {
    transaction->create(facility, {{"schema", 1}, {"generation", 0}, {"domain", domain}, {"values", std::move(typed)}});
  }
  return transaction->commit();
}

std::optional<std::string> dataBytes(const PropertyListValue& values, const char* key) {
  const auto it = values.find(key);
  if (it == values.end() || !it->is_binary()) return std::nullopt;
  return std::string(it->get_binary().begin(), it->get_binary().end());
}

PersonaRun importDomain(const SimHome& mac, const std::string& domain, bool currentHost, const std::string& path) {
  if (!defaultsDomain(domain, currentHost)) return defaultsFailed("not a domain: " + domain);
  auto values = readImportFile(path);
  if (!values) return defaultsFailed(values.error());
  Expected<void> done;
  if (currentHost && domain == kUcDomainName) {
    const SimDesk::Configuration configuration{dataBytes(*values, "Configuration"),
                                               dataBytes(*values, "ConfigurationID")};
    values->erase("Configuration");
    values->erase("ConfigurationID");
    auto desk = SimDesk::of(mac);
    if (!desk) return defaultsFailed(desk.error());
    done = desk->replaceConfiguration(configuration, /*isImport=*/true,
                                      [&] { return replaceDomainFile(mac, domain, currentHost, *values); });
  } else {
    done = replaceDomainFile(mac, domain, currentHost, *values);
  }
  if (!done) return defaultsFailed(done.error());
  return {0, std::nullopt};
}

std::string plainText(const PropertyListValue& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    return "{length = " + std::to_string(bytes.size()) + ", bytes = 0x" +
           QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
               .toHex()
               .toStdString() +
           "}";
  }
  if (value.is_number()) return value.dump();
  const auto xml = encodeXmlPropertyList(value);
  return xml ? *xml : std::string();
}

PersonaRun readDomain(const UserDefaults& defaults, const std::optional<std::string>& key) {
  const auto all = defaults.copyAll();
  if (!all) return defaultsFailed("could not read " + defaults.domain());
  if (!key) {
    writeAll(STDOUT_FILENO, plainText(*all));
    return {0, std::nullopt};
  }
  const auto it = all->find(*key);
  if (it == all->end()) return defaultsFailed("The domain/default pair of (" + defaults.domain() + ", " + *key +
                                              ") does not exist");
  std::string text = plainText(*it);
  if (text.empty() || text.back() != '\n') text += "\n";
  writeAll(STDOUT_FILENO, text);
  return {0, std::nullopt};
}

std::optional<json::Json> typedFromArgument(const std::string& type, const std::string& text) {
  if (type == "-string") return json::Json{{"string", text}};
  if (type == "-bool") {
    if (text == "true" || text == "YES" || text == "yes" || text == "1") return json::Json{{"bool", true}};
    if (text == "false" || text == "NO" || text == "no" || text == "0") return json::Json{{"bool", false}};
    return std::nullopt;
  }
  if (type == "-int") {
    const auto value = json::Json::parse(text, nullptr, false);
    if (!value.is_number_integer()) return std::nullopt;
    return json::Json{{"int", value}};
  }
  if (type == "-float") {
    const auto value = json::Json::parse(text, nullptr, false);
    if (!value.is_number()) return std::nullopt;
    return json::Json{{"real", value.get<double>()}};
  }
  if (type == "-data") {
    const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(text));
    if (bytes.toHex().toStdString() != QByteArray::fromStdString(text).toLower().toStdString()) return std::nullopt;
    return json::Json{{"data", bytes.toBase64().toStdString()}};
  }
  return std::nullopt;
}

PersonaRun exportDomain(const UserDefaults& defaults, const std::string& path) {
  const auto all = defaults.copyAll();
  if (!all) return defaultsFailed("could not read " + defaults.domain());
  const auto xml = encodeXmlPropertyList(*all);
  if (!xml) return defaultsFailed(xml.error());
  if (path == "-") {
    writeAll(STDOUT_FILENO, *xml);
    return {0, std::nullopt};
  }
  if (auto written = writeFileAtomically(path, *xml, 0600); !written) return defaultsFailed(written.error());
  return {0, std::nullopt};
}

}  // namespace

PersonaRun playDefaults(const std::optional<SimHome>& mac, const std::vector<std::string>& allArgs) {
  if (!mac) return defaultsFailed("no simulated Mac in this home");
  std::vector<std::string> args = allArgs;
  const bool currentHost = !args.empty() && args[0] == "-currentHost";
  if (currentHost) args.erase(args.begin());
  if (args.size() < 2) return defaultsUsage();
  const std::string& verb = args[0];
  const std::string& domain = args[1];
  if (verb == "import" && args.size() == 3) return importDomain(*mac, domain, currentHost, args[2]);

  auto defaults = defaultsDomain(domain, currentHost);
  if (!defaults) return defaultsFailed("not a domain: " + domain);
  if (verb == "read" && args.size() <= 3) {
    return readDomain(*defaults, args.size() == 3 ? std::optional(args[2]) : std::nullopt);
  }
  if (verb == "export" && args.size() == 3) return exportDomain(*defaults, args[2]);
  if (verb == "write" && args.size() == 5) {
    const auto typed = typedFromArgument(args[3], args[4]);
    if (!typed) return defaultsUsage();
    if (!defaults->set(args[2], *typed)) return defaultsFailed("could not write " + domain);
    return {0, std::nullopt};
  }
  if (verb == "delete" && args.size() == 3) {
    if (!defaults->remove(args[2])) return defaultsFailed("could not write " + domain);
    return {0, std::nullopt};
  }
  if (verb == "delete" && args.size() == 2) {
    if (auto done = replaceDomainFile(*mac, domain, currentHost, PropertyListValue::object()); !done) {
      return defaultsFailed(done.error());
    }
    return {0, std::nullopt};
  }
  return defaultsUsage();
}

}  // namespace tw::platform::sim
