#include "tools/intents/intent_host.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "platform/mac/security/console.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {
namespace {

constexpr const char* kUsage =
    "usage: tarnwick-intents list | run <IntentType> [--param <property>=<value>]... [--out DIR]";

const char* valueTypeName(ValueType type) {
  switch (type) {
    case ValueType::text: return "text";
    case ValueType::integer: return "integer";
    case ValueType::decimal: return "decimal";
    case ValueType::boolean: return "boolean";
    case ValueType::textList: return "textList";
    case ValueType::decimalList: return "decimalList";
    case ValueType::enumeration: return "enumeration";
  }
  return "text";
}

nlohmann::ordered_json parameterDocument(const IntentParameter& parameter) {
  nlohmann::ordered_json document{{"property", parameter.property},
                                  {"title", parameter.title},
                                  {"type", valueTypeName(parameter.type)}};
  if (parameter.type == ValueType::enumeration) document["enumeration"] = parameter.enumeration;
  document["optional"] = parameter.optional;
  document["required"] = !parameter.optional && !parameter.defaultValue;
  if (parameter.defaultValue) document["default"] = *parameter.defaultValue;
  document["control"] = parameter.control == ControlStyle::stepper ? "stepper" : "default";
  if (parameter.range) document["range"] = {parameter.range->first, parameter.range->second};
  return document;
}

std::optional<int64_t> wholeNumber(const std::string& text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// from_chars reads the C locale's form whatever the process's locale is.
std::optional<double> decimal(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<nlohmann::json> jsonArray(const std::string& text) {
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  return parsed;
}

// The self-pipe that turns SIGINT and SIGTERM into a read on the loop.
std::atomic<int> signalPipe{-1};

void signalArrived(int) {
  const int fd = signalPipe.load();
  const char byte = 1;
  if (fd >= 0) (void)!::write(fd, &byte, 1);
}

// A new owner-only file: never one that exists already, never through a
// final symbolic link. Its name is the intent's own, never the endpoint's.
bool writeNewFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<size_t>(count);
  }
  return ::fsync(fd.get()) == 0;
}

}  // namespace

nlohmann::ordered_json registryDocument(const IntentRegistry& registry) {
  nlohmann::ordered_json intents = nlohmann::ordered_json::array();
  for (const auto& intent : registry.intents) {
    nlohmann::ordered_json document{{"type", intent.type}, {"title", intent.title}};
    if (intent.description) document["description"] = *intent.description;
    document["openAppWhenRun"] = intent.openAppWhenRun;
    document["authenticationPolicy"] = "requiresAuthentication";
    nlohmann::ordered_json parameters = nlohmann::ordered_json::array();
    for (const auto& parameter : intent.parameters) parameters.push_back(parameterDocument(parameter));
    document["parameters"] = std::move(parameters);
    intents.push_back(std::move(document));
  }
  nlohmann::ordered_json enumerations = nlohmann::ordered_json::array();
  for (const auto& enumeration : registry.enumerations) {
    nlohmann::ordered_json cases = nlohmann::ordered_json::array();
    for (const auto& item : enumeration.cases) cases.push_back({{"rawValue", item.rawValue}, {"title", item.title}});
    enumerations.push_back({{"type", enumeration.type}, {"displayName", enumeration.displayName}, {"cases", cases}});
  }
  nlohmann::ordered_json shortcuts = nlohmann::ordered_json::array();
  for (const auto& shortcut : registry.shortcuts) {
    shortcuts.push_back({{"intent", shortcut.intent},
                         {"phrase", shortcut.phrase},
                         {"shortTitle", shortcut.shortTitle},
                         {"systemImageName", shortcut.systemImageName}});
  }
  return {{"intents", intents}, {"enumerations", enumerations}, {"shortcuts", shortcuts}};
}

std::optional<nlohmann::json> parameterValue(const IntentParameter& parameter, const std::string& text,
                                             const IntentRegistry& registry) {
  switch (parameter.type) {
    case ValueType::text: return nlohmann::json(text);
    case ValueType::integer: {
      const auto value = wholeNumber(text);
      if (!value) return std::nullopt;
      return nlohmann::json(*value);
    }
    case ValueType::decimal: {
      const auto value = decimal(text);
      if (!value) return std::nullopt;
      return nlohmann::json(*value);
    }
    case ValueType::boolean:
      if (text == "true") return nlohmann::json(true);
      if (text == "false") return nlohmann::json(false);
      return std::nullopt;
    case ValueType::textList: {
      const auto list = jsonArray(text);
      if (!list) return std::nullopt;
      for (const auto& item : *list) {
        if (!item.is_string()) return std::nullopt;
      }
      return list;
    }
    case ValueType::decimalList: {
      const auto list = jsonArray(text);
      if (!list) return std::nullopt;
      nlohmann::json numbers = nlohmann::json::array();
      for (const auto& item : *list) {
        if (!item.is_number()) return std::nullopt;
        numbers.push_back(item.get<double>());
      }
      return numbers;
    }
    case ValueType::enumeration: {
      const IntentEnumeration* enumeration = registry.enumeration(parameter.enumeration);
      if (enumeration == nullptr) return std::nullopt;
      for (const auto& item : enumeration->cases) {
        if (item.rawValue == text) return nlohmann::json(text);
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Expected<IntentRun, std::string> parseRun(const std::vector<std::string>& arguments, const IntentRegistry& registry) {
  if (arguments.empty()) return Unexpected{std::string("no intent type given")};
  IntentRun run;
  run.intent = registry.intent(arguments[0]);
  if (run.intent == nullptr) return Unexpected{"no intent of the type " + arguments[0]};
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (i + 1 >= arguments.size()) return Unexpected{option + " needs a value"};
    const std::string& argument = arguments[++i];
    if (option == "--out") {
      run.outputFolder = argument;
      continue;
    }
    if (option != "--param") return Unexpected{"unknown option " + option};
    const size_t equals = argument.find('=');
    if (equals == std::string::npos) return Unexpected{"--param takes <property>=<value>"};
    const std::string property = argument.substr(0, equals);
    const auto& parameters = run.intent->parameters;
    const auto parameter = std::find_if(parameters.begin(), parameters.end(),
                                        [&](const IntentParameter& p) { return p.property == property; });
    if (parameter == parameters.end()) return Unexpected{"no parameter " + property};
    auto value = parameterValue(*parameter, argument.substr(equals + 1), registry);
    if (!value) return Unexpected{"not a value of " + property};
    run.values[property] = std::move(*value);
  }
  for (const auto& parameter : run.intent->parameters) {
    if (run.values.contains(parameter.property)) continue;
    if (parameter.defaultValue) {
      run.values[parameter.property] = *parameter.defaultValue;
    } else if (!parameter.optional) {
      return Unexpected{"no value for " + parameter.property};
    }
  }
  return run;
}

bool sessionAuthenticated(const std::optional<nlohmann::ordered_json>& session) {
  if (!session || !session->is_object()) return false;
  const auto onConsole = session->find("kCGSSessionOnConsoleKey");
  if (onConsole == session->end() || !onConsole->is_boolean() || !onConsole->get<bool>()) return false;
  const auto locked = session->find("CGSSessionScreenIsLocked");
  return locked == session->end() || !(locked->is_boolean() && locked->get<bool>());
}

int intentHostMain(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  const IntentRegistry registry = IntentRegistry::shipped();
  if (arguments.size() == 1 && arguments[0] == "list") {
    std::cout << registryDocument(registry).dump() << "\n";
    return 0;
  }
  if (arguments.empty() || arguments[0] != "run") {
    std::cerr << kUsage << "\n";
    return 2;
  }
  auto run = parseRun(std::vector<std::string>(arguments.begin() + 1, arguments.end()), registry);
  if (!run) {
    std::cerr << "tarnwick-intents: " << run.error() << "\n" << kUsage << "\n";
    return 2;
  }
  // The platform runs such an intent only once the person has unlocked the
  // device; a console state that cannot be read refuses.
  if (run->intent->authenticationPolicy == AuthenticationPolicy::requiresAuthentication &&
      !sessionAuthenticated(platform::Console::system().currentSession())) {
    std::cerr << "Authentication required.\n";
    return 3;
  }

  QCoreApplication application(argc, argv);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::cerr << "unavailable\n";
    return 1;
  }
  platform::UniqueFd signalRead(fds[0]);
  platform::UniqueFd signalWrite(fds[1]);
  signalPipe = signalWrite.get();
  struct sigaction action {};
  action.sa_handler = signalArrived;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);

  const platform::CancellationToken cancellation;
  QSocketNotifier signalNotifier(signalRead.get(), QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
    char bytes[16];
    while (::read(signalRead.get(), bytes, sizeof(bytes)) > 0) {
    }
    cancellation.cancel();
  });

  std::optional<IntentOutcome> outcome;
  const IntentContext context{platform::Clock::system(), cancellation};
  QTimer::singleShot(0, [&] {
    [](const IntentRun& run, IntentContext context, std::optional<IntentOutcome>& into) -> QCoro::Task<> {
      auto performing = run.intent->perform(run.values, context);
      auto result = co_await performing;
      into.emplace(std::move(result));
      QCoreApplication::quit();
    }(*run, context, outcome);
  });
  application.exec();
  signalPipe = -1;

  if (!outcome || !*outcome) {
    std::cerr << (outcome ? (*outcome).error().description() : std::string("cancelled")) << "\n";
    return 1;
  }
  const IntentResult& result = **outcome;
  if (!result.file) {
    std::cout << result.text << "\n";
    return 0;
  }
  if (!run->outputFolder) {
    std::cout << result.file->name << " (" << result.file->contentType << ", " << result.file->bytes.size()
              << " bytes)\n";
    return 0;
  }
  const std::string path = *run->outputFolder + "/" + result.file->name;
  if (!writeNewFile(path, result.file->bytes)) {
    std::cerr << "The file could not be written: " << path << "\n";
    return 1;
  }
  std::cout << path << "\n";
  return 0;
}

}  // namespace tw
