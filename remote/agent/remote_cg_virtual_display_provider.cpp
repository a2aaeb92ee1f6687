#include "remote/agent/remote_cg_virtual_display_provider.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/uuid_text.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "remote/native/remote_display_list.hpp"

namespace tw {

namespace {

// One method the provider sends, with the encodings of its result and its
// arguments (receiver and selector left out) exactly as it sends them.
struct ExpectedMethod {
  std::string_view selector;
  std::string_view result;
  std::vector<std::string_view> arguments;
};

struct ExpectedClass {
  std::string_view name;
  std::vector<ExpectedMethod> methods;
};

// The signature table: every class and method the provider uses, in
// ascending order of class and then selector names, the order of the check.
const std::vector<ExpectedClass>& signatureTable() {
  static const std::vector<ExpectedClass> table = {
      {"CGVirtualDisplay",
       {{"applySettings:", "B", {"@"}}, {"displayID", "I", {}}, {"initWithDescriptor:", "@", {"@"}}}},
      {"CGVirtualDisplayDescriptor",
       {{"init", "@", {}},
        {"setBluePrimary:", "v", {"{CGPoint=dd}"}},
        {"setGreenPrimary:", "v", {"{CGPoint=dd}"}},
        {"setMaxPixelsHigh:", "v", {"I"}},
        {"setMaxPixelsWide:", "v", {"I"}},
        {"setName:", "v", {"@"}},
        {"setProductID:", "v", {"I"}},
        {"setQueue:", "v", {"@"}},
        {"setRedPrimary:", "v", {"{CGPoint=dd}"}},
        {"setSerialNum:", "v", {"I"}},
        {"setSerialNumber:", "v", {"I"}},
        {"setSizeInMillimeters:", "v", {"{CGSize=dd}"}},
        {"setVendorID:", "v", {"I"}},
        {"setWhitePoint:", "v", {"{CGPoint=dd}"}}}},
      {"CGVirtualDisplayMode", {{"initWithWidth:height:refreshRate:", "@", {"I", "I", "d"}}}},
      {"CGVirtualDisplaySettings", {{"init", "@", {}}, {"setHiDPI:", "v", {"I"}}, {"setModes:", "v", {"@"}}}},
  };
  return table;
}

constexpr std::string_view kAvailable = "privateSPIABIAvailableCreationUnverified";
constexpr std::string_view kWorkDisplayName = "Tarnwick Work";
constexpr double kRefreshRate = 60.0;
constexpr double kPixelsPerInch = 110;

RemoteWorkDisplayEligibility unavailableBecause(std::string_view reason, std::string_view className,
                                         std::string_view selector = {}) {
  std::string text = std::string(reason) + ":" + std::string(className);
  if (!selector.empty()) text += "." + std::string(selector);
  return {false, std::move(text)};
}

// Whether the method the runtime reports has the table's result and the
// table's number of arguments; its argument types are looked at apart.
bool sameShape(const platform::RuntimeMethodSignature& reported, const ExpectedMethod& expected) {
  return reported.argumentCount == expected.arguments.size() + 2 && reported.result == expected.result;
}

bool sameArguments(const platform::RuntimeMethodSignature& reported, const ExpectedMethod& expected) {
  return std::equal(reported.arguments.begin(), reported.arguments.end(), expected.arguments.begin(),
                    expected.arguments.end());
}

platform::VirtualDisplayDescriptor workDisplayDescriptor(const RemoteWorkDisplayConfiguration& configuration,
                                                         const RemoteWorkDisplayHardwareIdentity& identity) {
  platform::VirtualDisplayDescriptor descriptor;
  descriptor.name = kWorkDisplayName;
  descriptor.queueClass = "userInitiated";
  descriptor.vendorID = identity.vendor;
  descriptor.productID = identity.product;
  descriptor.serialNum = identity.serial;
  descriptor.serialNumber = identity.serial;
  descriptor.maxPixelsWide = configuration.width;
  descriptor.maxPixelsHigh = configuration.height;
  // The physical size of a panel of 110 pixels per inch.
  descriptor.sizeInMillimeters = {static_cast<double>(configuration.width) * 25.4 / kPixelsPerInch,
                                  static_cast<double>(configuration.height) * 25.4 / kPixelsPerInch};
  // sRGB: the BT.709 primaries and the D65 white point, as CIE 1931 xy.
  descriptor.whitePoint = {0.3127, 0.329};
  descriptor.redPrimary = {0.64, 0.33};
  descriptor.greenPrimary = {0.3, 0.6};
  descriptor.bluePrimary = {0.15, 0.06};
  return descriptor;
}

bool listsDisplay(const std::vector<uint32_t>& numbers, uint32_t number) {
  return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

// Whether the two rectangles share an area of positive width and height.
bool shareArea(const Frame& a, const Frame& b) {
  const double width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return width > 0 && height > 0;
}

RemoteWorkDisplayHardwareIdentity announcedIdentity(const platform::DisplayFacts& facts) {
  return {facts.vendor, facts.model, facts.serial};
}

}  // namespace

RemoteCGVirtualDisplayProvider::RemoteCGVirtualDisplayProvider()
    : RemoteCGVirtualDisplayProvider(platform::VirtualDisplays::system(), platform::Displays::system()) {}

RemoteCGVirtualDisplayProvider::RemoteCGVirtualDisplayProvider(platform::VirtualDisplays& system,
                                                               const platform::Displays& displays)
    : system_(system), displays_(displays) {}

RemoteCGVirtualDisplayProvider::~RemoteCGVirtualDisplayProvider() {
  // Dropping the objects removes their displays.
  std::map<std::string, Entry> held;
  {
    std::lock_guard guard(lock_);
    held.swap(entries_);
  }
}

RemoteWorkDisplayEligibility RemoteCGVirtualDisplayProvider::readOnlyEligibility() {
  return readOnlyEligibility(platform::VirtualDisplays::system());
}

RemoteWorkDisplayEligibility RemoteCGVirtualDisplayProvider::readOnlyEligibility(
    const platform::VirtualDisplays& system) {
  const auto reported = system.signatures();
  for (const auto& expected : signatureTable()) {
    const auto found = reported.find(std::string(expected.name));
    if (found == reported.end() || !found->second.exists || !found->second.alloc ||
        found->second.alloc->result != "@" || found->second.alloc->argumentCount != 2) {
      return unavailableBecause("virtualDisplayClassUnavailable", expected.name);
    }
    for (const auto& method : expected.methods) {
      const auto& methods = found->second.methods;
      const auto signature = methods.find(std::string(method.selector));
      if (signature == methods.end() || !sameShape(signature->second, method)) {
        return unavailableBecause("virtualDisplayABIUnavailable", expected.name, method.selector);
      }
      if (!sameArguments(signature->second, method)) {
        return unavailableBecause("virtualDisplayABIChanged", expected.name, method.selector);
      }
    }
  }
  return {true, std::string(kAvailable)};
}

RemoteWorkDisplayEligibility RemoteCGVirtualDisplayProvider::eligibility() { return readOnlyEligibility(system_); }

Expected<RemoteWorkDisplayAllocation, RemoteFailure> RemoteCGVirtualDisplayProvider::create(
    const RemoteWorkDisplayConfiguration& configuration) {
  return create(configuration, [](const std::optional<RemoteWorkDisplayAllocation>&) -> Expected<void, RemoteFailure> {
    return {};
  });
}

Expected<RemoteWorkDisplayAllocation, RemoteFailure> RemoteCGVirtualDisplayProvider::create(
    const RemoteWorkDisplayConfiguration& configuration, const RemoteWorkDisplayAdmission& admission) {
  if (!configuration.valid()) return Unexpected{RemoteFailure::protocolError};
  if (!readOnlyEligibility(system_).available) return Unexpected{RemoteFailure::unsupported};
  std::lock_guard guard(lock_);
  return createLocked(configuration, admission);
}

Expected<RemoteWorkDisplayAllocation, RemoteFailure> RemoteCGVirtualDisplayProvider::createLocked(
    const RemoteWorkDisplayConfiguration& configuration, const RemoteWorkDisplayAdmission& admission) {
  if (!entries_.empty()) return Unexpected{RemoteFailure::busy};
  const auto before = RemoteDisplayList::online(RemoteDisplayList::defaultMaximum,
                                                RemoteDisplayList::platformFetch(displays_));
  if (!before) return Unexpected{RemoteFailure::indeterminate};

  std::string token;
  if (configuration.expectedAllocationToken) {
    token = *configuration.expectedAllocationToken;
  } else if (auto made = platform::crypto::randomUuid(); made) {
    token = *made;
  } else {
    return Unexpected{RemoteFailure::indeterminate};
  }

  // A monitor that already announces this identity would be taken for the
  // work display.
  const auto identity = configuration.hardwareIdentity();
  for (const uint32_t number : *before) {
    const auto facts = displays_.facts(number);
    if (facts && announcedIdentity(*facts) == identity) return Unexpected{RemoteFailure::conflict};
  }
  const auto descriptor = workDisplayDescriptor(configuration, identity);

  if (auto admitted = admission(std::nullopt); !admitted) return Unexpected{admitted.error()};

  // From here on every failure drops the object, which removes the display.
  std::unique_ptr<platform::VirtualDisplay> display = system_.create(descriptor);
  if (!display) return Unexpected{RemoteFailure::indeterminate};
  const platform::VirtualDisplaySettings settings{0, {{configuration.width, configuration.height, kRefreshRate}}};

  const uint32_t made = display->displayID();
  if (made != 0 && listsDisplay(*before, made)) return Unexpected{RemoteFailure::conflict};
  const auto offered =
      made != 0 ? std::optional(RemoteWorkDisplayAllocation{token, made}) : std::nullopt;
  if (auto admitted = admission(offered); !admitted) return Unexpected{admitted.error()};

  if (!display->applySettings(settings)) return Unexpected{RemoteFailure::indeterminate};
  const uint32_t displayID = display->displayID();
  if (displayID == 0 || listsDisplay(*before, displayID)) return Unexpected{RemoteFailure::conflict};

  entries_.emplace(token, Entry{std::move(display), configuration, displayID, std::nullopt});
  return RemoteWorkDisplayAllocation{token, displayID};
}

Expected<std::optional<RemoteWorkDisplayObservation>, RemoteFailure> RemoteCGVirtualDisplayProvider::observe(
    const RemoteWorkDisplayAllocation& allocation) {
  std::lock_guard guard(lock_);
  return observeLocked(allocation);
}

Expected<std::optional<RemoteWorkDisplayObservation>, RemoteFailure> RemoteCGVirtualDisplayProvider::observeLocked(
    const RemoteWorkDisplayAllocation& allocation) {
  const auto held = entries_.find(allocation.token);
  if (held == entries_.end() || held->second.displayID != allocation.displayID) {
    return Unexpected{RemoteFailure::expired};
  }
  Entry& entry = held->second;
  if (entry.object->displayID() != entry.displayID) return Unexpected{RemoteFailure::expired};
  const auto online = RemoteDisplayList::online(RemoteDisplayList::defaultMaximum,
                                                RemoteDisplayList::platformFetch(displays_));
  if (!online) return Unexpected{RemoteFailure::indeterminate};

  // Not listed, not drawn or asleep: not there yet, or not any more.
  const auto facts = listsDisplay(*online, entry.displayID) ? displays_.facts(entry.displayID) : std::nullopt;
  if (!facts || !facts->active || facts->asleep) return std::optional<RemoteWorkDisplayObservation>();

  const Frame bounds{facts->bounds.x, facts->bounds.y, facts->bounds.width, facts->bounds.height};
  if (!(bounds.width > 0) || !(bounds.height > 0)) return Unexpected{RemoteFailure::conflict};
  for (const uint32_t number : *online) {
    if (number == entry.displayID) continue;
    const auto other = displays_.facts(number);
    if (other && shareArea(bounds, {other->bounds.x, other->bounds.y, other->bounds.width, other->bounds.height})) {
      return Unexpected{RemoteFailure::conflict};
    }
  }
  if (facts->inMirrorSet) return Unexpected{RemoteFailure::conflict};
  if (announcedIdentity(*facts) != entry.configuration.hardwareIdentity()) return Unexpected{RemoteFailure::conflict};

  // The canonical upper-case text; a UUID that cannot be written as one is no UUID.
  const auto uuid = facts->uuid ? upperCaseUuid(*facts->uuid) : std::nullopt;
  if (!uuid) return Unexpected{RemoteFailure::conflict};
  if (entry.observedUUID && *entry.observedUUID != *uuid) return Unexpected{RemoteFailure::conflict};
  entry.observedUUID = *uuid;
  return std::optional(RemoteWorkDisplayObservation{entry.displayID, *uuid, announcedIdentity(*facts), bounds});
}

void RemoteCGVirtualDisplayProvider::destroy(const RemoteWorkDisplayAllocation& allocation) {
  std::map<std::string, Entry>::node_type removed;
  {
    std::lock_guard guard(lock_);
    const auto held = entries_.find(allocation.token);
    if (held != entries_.end() && held->second.displayID == allocation.displayID) removed = entries_.extract(held);
  }
  // `removed` goes here, after the lock: the system removes the display
  // outside it.
}

}  // namespace tw
