#include "app/input/focus_key_mapping_native.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "app/input/focus_key_mapping_ready.hpp"
#include "contracts/display_blanking_channel.hpp"

namespace tw {

namespace {

using platform::HidEventSystem;
using platform::HidServiceClient;

constexpr const char* kFocusKeyCannotOpen = "방해금지 모드 키 설정을 열지 못했습니다.";
constexpr const char* kKeyboardListUnreadable = "키보드 목록을 읽지 못했습니다.";
constexpr const char* kMappingUnreadable = "기존 키보드 설정을 안전하게 읽지 못했습니다.";
constexpr const char* kMappingNotApplied = "방해금지 모드 키 설정을 적용하지 못했습니다.";
constexpr const char* kNoKeyboard = "방해금지 모드 키를 설정할 키보드가 없습니다.";
constexpr const char* kNoKeyboardTookIt = "방해금지 모드 키 매핑을 지원하는 키보드가 없습니다.";

constexpr uint32_t kGenericDesktopPage = 0x01;
constexpr uint32_t kKeyboardUsage = 0x06;
constexpr uint32_t kConsumerPage = 0x0C;
constexpr uint32_t kConsumerControlUsage = 0x01;
constexpr int kHoldPollMs = 500;

// The value of a typed number the system hands out, when it is a whole
// number of at least 0.
std::optional<uint64_t> unsignedNumber(const HidEventSystem::Value& typed) {
  if (!typed.is_object() || typed.size() != 1) return std::nullopt;
  // The object's own iterator: a binding to `*items().begin()` would refer
  // to a proxy that dies with the statement.
  const auto entry = typed.begin();
  const std::string& tag = entry.key();
  const auto& value = entry.value();
  if (tag == "uint" && value.is_number_unsigned()) return value.get<uint64_t>();
  if ((tag == "uint" || tag == "int") && value.is_number_integer() && value.get<int64_t>() >= 0) {
    return static_cast<uint64_t>(value.get<int64_t>());
  }
  return std::nullopt;
}

// A service's usable registry identifier: a number other than 0.
std::optional<uint64_t> registryIDOf(HidEventSystem& api, const HidServiceClient& service) {
  const auto typed = api.registryID(service);
  const auto id = typed ? unsignedNumber(*typed) : std::nullopt;
  return id && *id != 0 ? id : std::nullopt;
}

// A list of dictionaries from text to numbers, or none for any other kind.
std::optional<UserKeyMapping> mappingFrom(const HidEventSystem::Value& typed) {
  const auto list = typed.find("array");
  if (typed.size() != 1 || list == typed.end() || !list->is_array()) return std::nullopt;
  UserKeyMapping mapping;
  for (const auto& member : *list) {
    const auto dictionary = member.is_object() ? member.find("dict") : member.end();
    if (member.size() != 1 || dictionary == member.end() || !dictionary->is_object()) return std::nullopt;
    KeyMappingEntry entry;
    for (const auto& [key, value] : dictionary->items()) {
      const auto number = unsignedNumber(value);
      if (!number) return std::nullopt;
      entry.members.emplace_back(key, *number);
    }
    mapping.push_back(std::move(entry));
  }
  return mapping;
}

HidEventSystem::Value typedMapping(const UserKeyMapping& mapping) {
  HidEventSystem::Value list = HidEventSystem::Value::array();
  for (const auto& entry : mapping) {
    HidEventSystem::Value dictionary = HidEventSystem::Value::object();
    for (const auto& [key, number] : entry.members) dictionary[key] = {{"uint", number}};
    list.push_back({{"dict", std::move(dictionary)}});
  }
  return {{"array", std::move(list)}};
}

bool listsID(const std::vector<uint64_t>& ids, uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// One report line to the parent, whole in one write; false when it cannot be
// written (a parent that has gone gives false, never SIGPIPE).
bool sendFocusKeyReady(const FocusKeyMappingReady& ready, int output) {
  try {
    return DisplayBlankingChannel::send(json::encode(ready) + "\n", output);
  } catch (const json::EncodeError&) {
    return false;
  }
}

// One byte of `input`; none at end of input or on a failed read.
std::optional<char> readByte(int input) {
  char byte = 0;
  for (;;) {
    const ssize_t count = ::read(input, &byte, 1);
    if (count == 1) return byte;
    if (count < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

// Waits while `input` stays open: bytes that arrive are ignored.
void holdUntilEnd(int input) {
  for (;;) {
    pollfd wait{input, POLLIN, 0};
    const int ready = ::poll(&wait, 1, kHoldPollMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0 || !readByte(input)) return;
  }
}

}  // namespace

FocusKeyMappingNative& FocusKeyMappingNative::system() {
  static FocusKeyMappingNative native(HidEventSystem::system());
  return native;
}

HidEventSystem* FocusKeyMappingNative::api() {
  std::call_once(apiResolved_, [this] { apiPresent_ = events_.api(); });
  return apiPresent_ ? &events_ : nullptr;
}

Expected<FocusKeyMappingNative::Services, QuorvaneError> FocusKeyMappingNative::openServices() {
  HidEventSystem* events = api();
  if (events == nullptr) return Unexpected{QuorvaneError(kFocusKeyCannotOpen)};
  auto services = events->services();
  if (!services) return Unexpected{QuorvaneError(kKeyboardListUnreadable)};
  return std::move(*services);
}

std::optional<uint64_t> FocusKeyMappingNative::qualifyingID(HidEventSystem& api, const HidServiceClient& service) {
  // Both answers are asked for, as a service may be both.
  const bool keyboard = api.conformsTo(service, kGenericDesktopPage, kKeyboardUsage);
  const bool consumer = api.conformsTo(service, kConsumerPage, kConsumerControlUsage);
  if (!FocusKeyMapping::supportsService(keyboard, consumer)) return std::nullopt;
  return registryIDOf(api, service);
}

Expected<UserKeyMapping, QuorvaneError> FocusKeyMappingNative::mappings(HidEventSystem& api,
                                                                        const HidServiceClient& service) {
  const auto typed = api.copyProperty(service, std::string(FocusKeyMapping::property));
  if (!typed) return UserKeyMapping{};
  auto mapping = mappingFrom(*typed);
  if (!mapping) return Unexpected{QuorvaneError(kMappingUnreadable)};
  for (const auto& entry : *mapping) {
    if (entry.members.empty() || !entry.value(FocusKeyMapping::sourceKey) ||
        !entry.value(FocusKeyMapping::destinationKey)) {
      return Unexpected{QuorvaneError(kMappingUnreadable)};
    }
  }
  return std::move(*mapping);
}

bool FocusKeyMappingNative::write(HidEventSystem& api, const HidServiceClient& service,
                                  const UserKeyMapping& mapping) {
  return api.setProperty(service, std::string(FocusKeyMapping::property), typedMapping(mapping));
}

Expected<FocusKeyMappingNative::RegistryIDs, QuorvaneError> FocusKeyMappingNative::prepare() {
  auto services = openServices();
  if (!services) return Unexpected{services.error()};
  RegistryIDs prepared;
  for (const auto& service : *services) {
    const auto id = qualifyingID(*api(), service);
    if (!id || listsID(prepared, *id)) continue;
    auto current = mappings(*api(), service);
    if (!current) return Unexpected{current.error()};
    if (auto installed = FocusKeyMapping::install(*current); !installed) return Unexpected{installed.error()};
    prepared.push_back(*id);
  }
  return prepared;
}

Expected<FocusKeyMappingNative::RegistryIDs, QuorvaneError> FocusKeyMappingNative::acquire(
    const std::set<uint64_t>& only) {
  RegistryIDs acquired;
  // Undoes what this call mapped before its failure is passed on.
  const auto failed = [&](const QuorvaneError& error) -> Expected<RegistryIDs, QuorvaneError> {
    (void)release(acquired);
    return Unexpected{error};
  };
  auto services = openServices();
  if (!services) return failed(services.error());
  HidEventSystem& events = *api();
  for (const auto& service : *services) {
    const auto id = qualifyingID(events, service);
    if (!id || only.count(*id) == 0 || listsID(acquired, *id)) continue;
    const auto before = mappings(events, service);
    if (!before) return failed(before.error());
    const auto installed = FocusKeyMapping::install(*before);
    if (!installed) return failed(installed.error());
    // Listed before the write, so that a failure from here on is undone.
    acquired.push_back(*id);
    const bool reportedDone = write(events, service, *installed);
    const auto after = mappings(events, service);
    if (!after) return failed(after.error());
    if (reportedDone && FocusKeyMapping::equivalent(*after, *installed)) continue;
    if (!reportedDone && FocusKeyMapping::equivalent(*after, *before)) {
      // This keyboard refused the remap and kept its value: go on without it.
      acquired.pop_back();
      continue;
    }
    return failed(QuorvaneError(kMappingNotApplied));
  }
  return acquired;
}

bool FocusKeyMappingNative::release(const RegistryIDs& ids) {
  const auto services = openServices();
  if (!services) return false;
  HidEventSystem& events = *api();
  for (const auto& service : *services) {
    const auto id = registryIDOf(events, service);
    if (!id || !listsID(ids, *id)) continue;
    const auto current = mappings(events, service);
    if (!current) return false;
    const UserKeyMapping restored = FocusKeyMapping::restore(*current);
    if (restored == *current) continue;
    if (!write(events, service, restored)) return false;
    const auto after = mappings(events, service);
    if (!after || !FocusKeyMapping::equivalent(*after, restored)) return false;
  }
  return true;
}

void FocusKeyMappingNative::hold(int input, int output) {
  // Every way out removes what is mapped: nothing before the go byte.
  const auto fail = [&](const QuorvaneError& error) {
    (void)sendFocusKeyReady({false, {}, error.message}, output);
    (void)release({});
  };
  const auto prepared = prepare();
  if (!prepared) return fail(prepared.error());
  if (prepared->empty()) return fail(QuorvaneError(kNoKeyboard));
  if (!sendFocusKeyReady({true, *prepared, std::nullopt}, output)) {
    (void)release({});
    return;
  }
  if (readByte(input) != 'g') {
    (void)release({});
    return;
  }
  const auto acquired = acquire(std::set<uint64_t>(prepared->begin(), prepared->end()));
  if (!acquired) return fail(acquired.error());
  if (acquired->empty()) return fail(QuorvaneError(kNoKeyboardTookIt));
  if (sendFocusKeyReady({true, *acquired, std::nullopt}, output)) holdUntilEnd(input);
  (void)release(*acquired);
}

}  // namespace tw
