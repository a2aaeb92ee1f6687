#include "platform/sim/displays/sim_virtual_displays.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/runtime/crypto/random.hpp"
#include "platform/sim/state/display_factory.hpp"
#include "platform/sim/state/display_table.hpp"
#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/process_owner.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"

namespace tw::platform::sim {

namespace {

// The classes as this system version has them: class, selector, result
// encoding, then the argument encodings. They carry a few methods that
// nobody here sends, as a real class does.
struct SystemMethod {
  std::string_view className;
  std::string_view selector;
  std::string_view result;
  std::vector<std::string_view> arguments;
};

const std::vector<SystemMethod>& systemMethods() {
  static const std::vector<SystemMethod> methods = {
      {"CGVirtualDisplay", "initWithDescriptor:", "@", {"@"}},
      {"CGVirtualDisplay", "displayID", "I", {}},
      {"CGVirtualDisplay", "applySettings:", "B", {"@"}},
      {"CGVirtualDisplay", "hiDPI", "I", {}},
      {"CGVirtualDisplay", "modes", "@", {}},
      {"CGVirtualDisplayDescriptor", "init", "@", {}},
      {"CGVirtualDisplayDescriptor", "setQueue:", "v", {"@"}},
      {"CGVirtualDisplayDescriptor", "setName:", "v", {"@"}},
      {"CGVirtualDisplayDescriptor", "name", "@", {}},
      {"CGVirtualDisplayDescriptor", "setVendorID:", "v", {"I"}},
      {"CGVirtualDisplayDescriptor", "setProductID:", "v", {"I"}},
      {"CGVirtualDisplayDescriptor", "setSerialNum:", "v", {"I"}},
      {"CGVirtualDisplayDescriptor", "setSerialNumber:", "v", {"I"}},
      {"CGVirtualDisplayDescriptor", "setMaxPixelsWide:", "v", {"I"}},
      {"CGVirtualDisplayDescriptor", "setMaxPixelsHigh:", "v", {"I"}},
      {"CGVirtualDisplayDescriptor", "setSizeInMillimeters:", "v", {"{CGSize=dd}"}},
      {"CGVirtualDisplayDescriptor", "setWhitePoint:", "v", {"{CGPoint=dd}"}},
      {"CGVirtualDisplayDescriptor", "setRedPrimary:", "v", {"{CGPoint=dd}"}},
      {"CGVirtualDisplayDescriptor", "setGreenPrimary:", "v", {"{CGPoint=dd}"}},
      {"CGVirtualDisplayDescriptor", "setBluePrimary:", "v", {"{CGPoint=dd}"}},
      {"CGVirtualDisplaySettings", "init", "@", {}},
      {"CGVirtualDisplaySettings", "setHiDPI:", "v", {"I"}},
      {"CGVirtualDisplaySettings", "setModes:", "v", {"@"}},
      {"CGVirtualDisplayMode", "initWithWidth:height:refreshRate:", "@", {"I", "I", "d"}},
      {"CGVirtualDisplayMode", "width", "I", {}},
  };
  return methods;
}

std::map<std::string, RuntimeClassSignatures> systemClasses() {
  std::map<std::string, RuntimeClassSignatures> classes;
  for (const auto& method : systemMethods()) {
    auto& entry = classes[std::string(method.className)];
    entry.exists = true;
    entry.alloc = RuntimeMethodSignature{2, "@", {}};
    RuntimeMethodSignature signature{static_cast<uint32_t>(method.arguments.size() + 2), std::string(method.result), {}};
    for (auto argument : method.arguments) signature.arguments.emplace_back(argument);
    entry.methods[std::string(method.selector)] = std::move(signature);
  }
  return classes;
}

// Another encoding of the same size class: what a changed interface reports.
std::string changedEncoding(const std::string& encoding) {
  if (encoding == "I") return "i";
  if (encoding == "d") return "f";
  if (encoding == "B") return "c";
  if (encoding == "v") return "@";
  if (encoding == "@") return "^v";
  if (const auto pair = encoding.find("=dd}"); pair != std::string::npos) {
    return encoding.substr(0, pair) + "=ff}";
  }
  return "?";
}

// One variant, split: its kind, class and (for the method variants) selector.
struct VirtualDisplayVariant {
  std::string kind;
  std::string className;
  std::string selector;
};

constexpr std::array<std::string_view, 2> kClassVariants = {"classMissing", "allocMissing"};
constexpr std::array<std::string_view, 3> kMethodVariants = {"selectorMissing", "selectorChanged", "resultChanged"};

std::optional<VirtualDisplayVariant> parseVariant(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  VirtualDisplayVariant variant{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1)), {}};
  const bool classVariant =
      std::find(kClassVariants.begin(), kClassVariants.end(), variant.kind) != kClassVariants.end();
  const bool methodVariant =
      std::find(kMethodVariants.begin(), kMethodVariants.end(), variant.kind) != kMethodVariants.end();
  if (methodVariant) {
    const auto dot = variant.className.find('.');
    if (dot == std::string::npos) return std::nullopt;
    variant.selector = variant.className.substr(dot + 1);
    variant.className.resize(dot);
  }
  if (!classVariant && !methodVariant) return std::nullopt;
  const auto classes = systemClasses();
  const auto found = classes.find(variant.className);
  if (found == classes.end()) return std::nullopt;
  if (methodVariant) {
    const auto method = found->second.methods.find(variant.selector);
    if (method == found->second.methods.end()) return std::nullopt;
    if (variant.kind == "selectorChanged" && method->second.arguments.empty()) return std::nullopt;
  }
  return variant;
}

// mac.json's "frameworks"."virtualDisplay": available (absent, true or
// "available"), one variant, or nothing at all.
std::map<std::string, RuntimeClassSignatures> classesOf(const SimHome& home) {
  const auto mac = readStateFile(home.path("mac.json"));
  if (!mac) return {};
  const auto frameworks = mac->value("frameworks", json::Json::object());
  const auto found = frameworks.is_object() ? frameworks.find("virtualDisplay") : frameworks.end();
  auto classes = systemClasses();
  if (found == frameworks.end() || *found == true || *found == "available") return classes;
  const auto variant = found->is_string() ? parseVariant(found->get<std::string>()) : std::nullopt;
  if (!variant) return {};
  auto& changed = classes[variant->className];
  if (variant->kind == "classMissing") {
    changed = RuntimeClassSignatures{};
  } else if (variant->kind == "allocMissing") {
    changed.alloc.reset();
  } else if (variant->kind == "selectorMissing") {
    changed.methods.erase(variant->selector);
  } else if (variant->kind == "selectorChanged") {
    auto& arguments = changed.methods[variant->selector].arguments;
    arguments.front() = changedEncoding(arguments.front());
  } else {
    auto& result = changed.methods[variant->selector].result;
    result = changedEncoding(result);
  }
  return classes;
}

// Whether the displays.json entry is the display of the object `token`.
bool madeByObject(const json::Json& entry, const std::string& token) {
  const auto record = entry.find("virtual");
  return record != entry.end() && record->is_object() && record->value("token", "") == token;
}

json::Json pairJson(const VirtualDisplayPair& pair) {
  return json::Json::array({json::checkedFinite(pair.x), json::checkedFinite(pair.y)});
}

json::Json descriptorJson(const VirtualDisplayDescriptor& d) {
  return {{"name", d.name},
          {"queue", d.queueClass},
          {"vendorID", d.vendorID},
          {"productID", d.productID},
          {"serialNum", d.serialNum},
          {"serialNumber", d.serialNumber},
          {"maxPixelsWide", d.maxPixelsWide},
          {"maxPixelsHigh", d.maxPixelsHigh},
          {"sizeInMillimeters", pairJson(d.sizeInMillimeters)},
          {"whitePoint", pairJson(d.whitePoint)},
          {"redPrimary", pairJson(d.redPrimary)},
          {"greenPrimary", pairJson(d.greenPrimary)},
          {"bluePrimary", pairJson(d.bluePrimary)}};
}

// The UUID the system keeps for a monitor identity, made on first sight.
Expected<std::string> uuidForIdentity(json::Json& document, const VirtualDisplayDescriptor& d) {
  const std::string key =
      std::to_string(d.vendorID) + ":" + std::to_string(d.productID) + ":" + std::to_string(d.serialNumber);
  json::Json& table = document["virtualUUIDs"];
  if (!table.is_object()) table = json::Json::object();
  if (const auto known = table.find(key); known != table.end() && known->is_string()) {
    return known->get<std::string>();
  }
  auto made = crypto::randomUuid();
  if (!made) return made;
  table[key] = *made;
  return made;
}

// The displays.json entry of a display object, made or brought up to date
// with `settings`.
Expected<void> placeVirtualDisplay(json::Json& document, const std::string& token,
                                   const VirtualDisplayDescriptor& descriptor,
                                   const VirtualDisplaySettings& settings, double createdAt,
                                   const std::string& ownerStart, uint32_t& number) {
  const uint32_t scale = settings.hiDPI == 0 ? 1 : 2;
  DisplaySpec spec;
  spec.vendor = descriptor.vendorID;
  spec.model = descriptor.productID;
  spec.serial = descriptor.serialNumber;
  spec.widthMM = descriptor.sizeInMillimeters.x;
  spec.heightMM = descriptor.sizeInMillimeters.y;
  spec.name = descriptor.name;
  for (const auto& mode : settings.modes) {
    const int64_t pixelWidth = int64_t{mode.width} * scale;
    const int64_t pixelHeight = int64_t{mode.height} * scale;
    if (pixelWidth > descriptor.maxPixelsWide || pixelHeight > descriptor.maxPixelsHigh || mode.width == 0 ||
        mode.height == 0) {
      return Unexpected{std::string("a mode larger than the display's maximum")};
    }
    spec.modes.push_back({mode.width, mode.height, mode.refreshRate, pixelWidth, pixelHeight, false});
  }
  auto uuid = uuidForIdentity(document, descriptor);
  if (!uuid) return Unexpected{uuid.error()};
  spec.uuid = *uuid;

  json::Json& list = document["displays"];
  json::Json previous;
  for (size_t i = 0; i < list.size(); ++i) {
    if (madeByObject(list[i], token)) {
      previous = list[i];
      list.erase(i);
      break;
    }
  }
  if (previous.is_null()) {
    const auto next = countOf(document.value("nextNumber", json::Json()));
    if (!next || *next >= UINT32_MAX) return Unexpected{std::string("displays.json: nextNumber is not a display number")};
    number = static_cast<uint32_t>(*next);
    document["nextNumber"] = *next + 1;
  }
  const int64_t x = previous.is_null() ? arrangementRightEdge(document) : previous["origin"][0].get<int64_t>();
  auto entry = makeDisplayEntry(spec, number, x, 0);
  if (!entry) return Unexpected{entry.error()};
  // Nothing of the hardware: no registry record, no AV service to talk DDC to.
  (*entry)["registry"] = json::Json::object();
  (*entry)["avService"] = nullptr;
  (*entry)["coreDisplayVirtual"] = {{"int", 1}};
  (*entry)["virtual"] = {{"token", token},
                         {"ownerPid", static_cast<int64_t>(::getpid())},
                         {"ownerStart", ownerStart},
                         {"appearAfterMs", countOf(document.value("virtualDelayMs", json::Json(0))).value_or(0)},
                         {"createdAt", createdAt},
                         {"hiDPI", settings.hiDPI},
                         {"descriptor", descriptorJson(descriptor)}};
  if (!previous.is_null()) (*entry)["virtual"]["createdAt"] = previous["virtual"]["createdAt"];
  insertDisplayByNumber(list, std::move(*entry));
  return {};
}

class SimVirtualDisplay final : public VirtualDisplay {
 public:
  SimVirtualDisplay(SimHome home, VirtualDisplayDescriptor descriptor, std::string token)
      : home_(std::move(home)), descriptor_(std::move(descriptor)), token_(std::move(token)) {}
  ~SimVirtualDisplay() override;

  uint32_t displayID() const override;
  bool applySettings(const VirtualDisplaySettings& settings) override;

 private:
  SimHome home_;
  VirtualDisplayDescriptor descriptor_;
  std::string token_;
  uint32_t number_ = 0;  // 0 until the settings apply
};

SimVirtualDisplay::~SimVirtualDisplay() {
  if (number_ == 0) return;
  auto transaction = Transaction::begin(home_);
  if (!transaction) return;
  auto document = transaction->edit("displays");
  if (!document) return;
  json::Json& list = (**document)["displays"];
  for (size_t i = 0; i < list.size(); ++i) {
    if (madeByObject(list[i], token_)) {
      list.erase(i);
      break;
    }
  }
  if (!settleArrangement(**document)) return;
  // A release reports nothing: a display that cannot be removed now goes
  // with its owner process, when the next commit drops it.
  (void)transaction->commit();
}

uint32_t SimVirtualDisplay::displayID() const {
  if (number_ == 0) return 0;
  FaultSubject subject;
  subject.fields["number"] = std::to_string(number_);
  const ApiFault fault = consultApiFault(home_, "api:virtualDisplays.displayID", subject);
  if (fault.failedStatus) return 0;
  if (fault.value) {
    const auto number = countOf(*fault.value);
    return number && *number <= UINT32_MAX ? static_cast<uint32_t>(*number) : 0;
  }
  return number_;
}

bool SimVirtualDisplay::applySettings(const VirtualDisplaySettings& settings) {
  if (settings.modes.empty()) return false;
  FaultSubject subject;
  subject.fields["token"] = token_;
  if (consultApiFault(home_, "api:virtualDisplays.applySettings", subject).failedStatus) return false;
  const auto start = stableStartOf(::getpid());
  if (!start) return false;
  const double createdAt = static_cast<double>(SimClock(home_).uptime().count()) / 1e9;

  auto transaction = Transaction::begin(home_);
  if (!transaction) return false;
  auto document = transaction->edit("displays");
  if (!document) return false;
  uint32_t number = number_;
  if (!placeVirtualDisplay(**document, token_, descriptor_, settings, createdAt, *start, number)) return false;
  if (!transaction->commit()) return false;
  number_ = number;
  return true;
}

}  // namespace

std::map<std::string, RuntimeClassSignatures> SimVirtualDisplays::signatures() const {
  if (!home_) return {};
  return classesOf(*home_);
}

std::unique_ptr<VirtualDisplay> SimVirtualDisplays::create(const VirtualDisplayDescriptor& descriptor) {
  if (!home_) return nullptr;
  FaultSubject subject;
  subject.fields["name"] = descriptor.name;
  if (consultApiFault(*home_, "api:virtualDisplays.create", subject).failedStatus) return nullptr;
  auto token = crypto::randomUuid();
  if (!token) return nullptr;
  return std::make_unique<SimVirtualDisplay>(*home_, descriptor, *token);
}

bool isVirtualDisplayVariant(std::string_view value) { return value == "available" || parseVariant(value); }

}  // namespace tw::platform::sim

namespace tw::platform {

VirtualDisplays& VirtualDisplays::system() {
  // Without a usable HOME there is no Mac: no class exists and nothing is made.
  static sim::SimVirtualDisplays displays(sim::SimHome::ofThisProcess());
  return displays;
}

}  // namespace tw::platform
