#include "app/local_mcp/local_mcp_approval.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "remote/control/control_publication_plan.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/tools/local_mcp_tool_table.hpp"

namespace tw {

namespace {

Unexpected<LocalMCPManagementError> invalidRequest() {
  return Unexpected{LocalMCPManagementError::code("invalidRequest")};
}

// A list of texts, in the order sent; none for any other value.
std::optional<std::vector<std::string>> texts(const RemoteJSON::Object& request, std::string_view key) {
  const auto found = request.find(std::string(key));
  if (found == request.end() || !found->second.is_array()) return std::nullopt;
  std::vector<std::string> values;
  for (const auto& element : found->second) {
    if (!element.is_string()) return std::nullopt;
    values.push_back(element.get<std::string>());
  }
  return values;
}

template <class Allowed>
bool within(const std::vector<std::string>& values, const Allowed& allowed) {
  return std::all_of(values.begin(), values.end(),
                     [&](const std::string& value) { return allowed.contains(typename Allowed::key_type(value)); });
}

}  // namespace

bool hasExactKeys(const RemoteJSON::Object& object, std::span<const std::string_view> names) {
  return object.size() == names.size() &&
         std::all_of(names.begin(), names.end(), [&](std::string_view name) { return object.contains(std::string(name)); });
}

Expected<LocalMCPApprovalArguments, LocalMCPManagementError> LocalMCPApprovalArguments::read(
    const RemoteJSON::Object& request, const std::string& directory, const std::set<std::string>& localScreenIDs) {
  if (!hasExactKeys(request, keys)) return invalidRequest();
  LocalMCPApprovalArguments arguments;

  const auto tools = texts(request, "tools");
  if (!tools || tools->empty() || !within(*tools, LocalMCPTools::names())) return invalidRequest();
  arguments.tools = {tools->begin(), tools->end()};
  if (arguments.tools.size() != tools->size()) return invalidRequest();

  auto generation = RemoteLocalConsent::generation(directory);
  if (!generation) return invalidRequest();
  arguments.generation = std::move(*generation);

  const auto reads = texts(request, "sharedReads");
  const auto publications = texts(request, "sharedPublications");
  if (!reads || !publications || !within(*reads, ControlSharedGrant::groups()) ||
      !within(*publications, ControlSharedGrant::publicationGroups())) {
    return invalidRequest();
  }
  arguments.reads = {reads->begin(), reads->end()};
  arguments.publications = {publications->begin(), publications->end()};
  // Publishing a settings group means changing what was read of it; only
  // the geometry effects can be published unread.
  for (const auto& publication : arguments.publications) {
    if (!ControlPublicationPlan::geometryEffects().contains(publication) && !arguments.reads.contains(publication))
      return invalidRequest();
  }

  const auto screens = texts(request, "screens");
  if (!screens || !within(*screens, localScreenIDs)) return invalidRequest();
  arguments.screens = {screens->begin(), screens->end()};

  const auto fields = texts(request, "shortcutFields");
  if (!fields || !within(*fields, ControlSharedGrant::shortcutSwitches())) return invalidRequest();
  arguments.shortcutFields = {fields->begin(), fields->end()};

  arguments.duration = request.at("durationSeconds");
  return arguments;
}

bool LocalMCPApprovalArguments::requiresProfile() const {
  const auto desk = [](const std::string& group) { return group != "shortcuts"; };
  return std::any_of(reads.begin(), reads.end(), desk) || std::any_of(publications.begin(), publications.end(), desk);
}

bool LocalMCPApprovalArguments::requiresWork() const {
  const auto& effects = ControlPublicationPlan::geometryEffects();
  return tools.contains("twk_agent_mode") && std::all_of(effects.begin(), effects.end(), [&](std::string_view effect) {
           return publications.contains(std::string(effect));
         });
}

Expected<std::optional<int64_t>, LocalMCPManagementError> LocalMCPApprovalArguments::expiry(
    int64_t nowMilliseconds) const {
  if (duration.is_null()) return std::optional<int64_t>();
  // The parser keeps booleans apart from numbers, so true is no number here.
  if (!duration.is_number()) return invalidRequest();
  const double value = duration.get<double>();
  if (!std::isfinite(value) || value != std::trunc(value)) return invalidRequest();
  if (value != 300 && value != 900 && value != 3600) return invalidRequest();
  return std::optional<int64_t>(nowMilliseconds + static_cast<int64_t>(value) * 1000);
}

ControlSharedGrant LocalMCPApprovalArguments::grant(std::string authorityID, std::string storage,
                                                    std::string profileName,
                                                    std::optional<ControlWorkPublicationIdentity> workIdentity) const {
  ControlSharedGrant grant;
  grant.actorID = std::move(authorityID);
  grant.consentGeneration = generation;
  grant.storage = std::move(storage);
  grant.profileName = std::move(profileName);
  const auto& actions = LocalMCPTools::actions();
  for (const auto& tool : tools) {
    if (const auto action = actions.find(tool); action != actions.end()) grant.actions.emplace(action->second);
  }
  grant.reads = reads;
  grant.publications = publications;
  grant.screens = screens;
  grant.shortcutFields = shortcutFields;
  if (reads.contains("shortcuts")) {
    for (const auto field : ControlSharedGrant::shortcutSwitches()) grant.shortcutReadFields.emplace(field);
  }
  grant.workIdentity = std::move(workIdentity);
  return grant;
}

}  // namespace tw
