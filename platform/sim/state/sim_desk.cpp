#include "platform/sim/state/sim_desk.hpp"

#include <QByteArray>
#include <algorithm>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/sim/state/desk_frames.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/sim/state/transaction.hpp"
#include "platform/sim/state/uc_graph.hpp"

namespace tw::platform::sim {

namespace {

json::Json deskBlobJson(const std::optional<std::string>& bytes) {
  if (!bytes) return nullptr;
  return QByteArray::fromStdString(*bytes).toBase64().toStdString();
}

std::optional<std::string> deskBlobOf(const json::Json& value) {
  if (!value.is_string()) return std::nullopt;
  return SimDesk::blobOfText(value.get<std::string>());
}

json::Json initialDeskDocument(const json::Json& applications) {
  return {
      {"schema", kStateSchema},
      {"generation", 0},
      {"members", json::Json::array()},
      {"applications", applications},
      {"configuration", {{"blob", nullptr}, {"id", nullptr}}},
      {"frames", {{"mode", "derived"}}},
      {"edgeRegions", {{"mode", "derived"}, {"delayMs", 0}}},
      {"behaviour", {{"revertAfterReads", nullptr}, {"revertTo", nullptr}, {"reads", 0}}},
  };
}

SimDesk::Configuration deskConfigurationOf(const json::Json& document) {
  const auto configuration = document.value("configuration", json::Json::object());
  return {deskBlobOf(configuration.value("blob", json::Json())), deskBlobOf(configuration.value("id", json::Json()))};
}

void setDeskConfiguration(json::Json& document, const SimDesk::Configuration& configuration) {
  document["configuration"] = {{"blob", deskBlobJson(configuration.blob)}, {"id", deskBlobJson(configuration.id)}};
}

}  // namespace

std::optional<std::string> SimDesk::blobOfText(const std::string& text) {
  const auto decoded =
      QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return (*decoded).toStdString();
}

Expected<SimDesk> SimDesk::of(const SimHome& mac) {
  auto macDocument = readStateFile(mac.path("mac.json"));
  if (!macDocument) return Unexpected{macDocument.error()};
  const auto named = macDocument->find("desk");
  const std::string folder =
      named != macDocument->end() && named->is_string() && !named->get<std::string>().empty()
          ? named->get<std::string>()
          : mac.path("desk");
  if (auto made = DeskSharing::ofFolder(folder).makeFolder(folder); !made) return Unexpected{made.error()};
  SimDesk desk(mac, folder);
  if (!stampOf(folder + "/desk.json")) {
    auto lock = desk.sharing_.lock(folder + "/desk.lock");
    if (!lock) return Unexpected{lock.error()};
    if (!stampOf(folder + "/desk.json")) {
      if (auto written = desk.writeDocument(initialDeskDocument(macDocument->value("applications", json::Json())));
          !written) {
        return Unexpected{written.error()};
      }
    }
  }
  return desk;
}

Expected<void> SimDesk::create(const std::string& folder, const std::string& applications) {
  if (folder.empty() || folder[0] != '/') return Unexpected{"a desk folder is an absolute path: " + folder};
  const DeskSharing sharing = DeskSharing::ofFolder(folder);
  if (auto made = sharing.makeFolder(folder); !made) return made;
  auto lock = sharing.lock(folder + "/desk.lock");
  if (!lock) return Unexpected{lock.error()};
  if (stampOf(folder + "/desk.json")) return Unexpected{"a desk exists already at " + folder};
  // No Mac's own files are read: the desk speaks for none of them yet.
  return SimDesk(SimHome(folder), folder).writeDocument(initialDeskDocument(applications));
}

Expected<void> SimDesk::join(const SimHome& mac, const std::string& folder) {
  auto macDocument = readStateFile(mac.path("mac.json"));
  if (!macDocument) return Unexpected{macDocument.error()};
  const std::string device = macDocument->value("deviceID", std::string());
  if (folder.empty() || folder[0] != '/') return Unexpected{"a desk folder is an absolute path: " + folder};
  if (!stampOf(folder + "/desk.json")) return Unexpected{"no desk at " + folder};
  const SimDesk desk(mac, folder);
  {
    auto lock = desk.sharing_.lock(folder + "/desk.lock");
    if (!lock) return Unexpected{lock.error()};
    auto document = desk.readDocument();
    if (!document) return Unexpected{document.error()};
    if ((*document).value("applications", json::Json()) != macDocument->value("applications", json::Json())) {
      return Unexpected{"every Mac of the desk runs the applications of " +
                        (*document).value("applications", json::Json()).dump()};
    }
    auto& members = (*document)["members"];
    if (!members.is_array()) members = json::Json::array();
    for (const auto& member : members) {
      if (member.value("deviceID", std::string()) == device) {
        return Unexpected{"a member of the desk has the device identifier " + device + " already"};
      }
    }
    // The Mac names its desk first, so that a failure leaves the desk as it was.
    auto transaction = Transaction::begin(mac);
    if (!transaction) return Unexpected{transaction.error()};
    auto own = transaction->edit("mac");
    if (!own) return Unexpected{own.error()};
    (**own)["desk"] = folder;
    if (auto committed = transaction->commit(); !committed) return committed;
    members.push_back({{"deviceID", device},
                       {"user", macDocument->value("user", json::Json::object()).value("name", json::Json())},
                       {"home", mac.home()},
                       {"state", "connected"}});
    if (auto written = desk.writeDocument(std::move(*document)); !written) return written;
  }
  publishDeskFrames(mac);
  return {};
}

Expected<json::Json> SimDesk::readDocument() const { return readStateFile(folder_ + "/desk.json", sharing_); }

Expected<void> SimDesk::writeDocument(json::Json document) const {
  document["generation"] = countOf(document.value("generation", json::Json())).value_or(0) + 1;
  return writeFileAtomically(folder_ + "/desk.json", stateFileText(document), sharing_.fileMode());
}

Expected<SimDesk::Configuration> SimDesk::readConfiguration() const {
  auto document = readDocument();
  if (!document) return Unexpected{document.error()};
  const auto knob = countOf((*document)["behaviour"].value("revertAfterReads", json::Json()));
  if (!knob) return deskConfigurationOf(*document);

  auto lock = sharing_.lock(folder_ + "/desk.lock");
  if (!lock) return Unexpected{lock.error()};
  document = readDocument();
  if (!document) return Unexpected{document.error()};
  auto& behaviour = (*document)["behaviour"];
  const auto after = countOf(behaviour.value("revertAfterReads", json::Json()));
  if (!after) return deskConfigurationOf(*document);
  const uint64_t reads = countOf(behaviour.value("reads", json::Json())).value_or(0) + 1;
  behaviour["reads"] = reads;
  const Configuration before = deskConfigurationOf(*document);
  if (reads >= *after && behaviour.contains("revertTo") && !behaviour["revertTo"].is_null()) {
    const auto target = deskBlobOf(behaviour["revertTo"]);
    const Configuration reverted{target, target ? configurationHead(*target) : std::nullopt};
    setDeskConfiguration(*document, reverted);
    behaviour["revertAfterReads"] = nullptr;
    behaviour["revertTo"] = nullptr;
    behaviour["reads"] = 0;
    if (auto written = writeDocument(*document); !written) return Unexpected{written.error()};
    noteLinksChanged(before.blob, reverted.blob);
    return reverted;
  }
  if (auto written = writeDocument(*document); !written) return Unexpected{written.error()};
  return before;
}

Expected<void> SimDesk::replaceConfiguration(const Configuration& configuration, bool isImport,
                                             const std::function<Expected<void>()>& alsoUnderLock) const {
  auto lock = sharing_.lock(folder_ + "/desk.lock");
  if (!lock) return Unexpected{lock.error()};
  auto document = readDocument();
  if (!document) return Unexpected{document.error()};
  const Configuration before = deskConfigurationOf(*document);
  setDeskConfiguration(*document, configuration);
  auto& behaviour = (*document)["behaviour"];
  if (isImport && countOf(behaviour.value("revertAfterReads", json::Json()))) {
    behaviour["reads"] = 0;
    if (!behaviour.contains("revertTo") || behaviour["revertTo"].is_null()) behaviour["revertTo"] = deskBlobJson(before.blob);
  }
  if (alsoUnderLock) {
    if (auto done = alsoUnderLock(); !done) return done;
  }
  if (auto written = writeDocument(*document); !written) return written;
  noteLinksChanged(before.blob, configuration.blob);
  return {};
}

Expected<std::vector<UniversalControlLink>> SimDesk::links() const {
  auto document = readDocument();
  if (!document) return Unexpected{document.error()};
  const auto blob = deskConfigurationOf(*document).blob;
  if (!blob) return std::vector<UniversalControlLink>{};
  auto links = configurationLinks(*blob);
  if (!links) return Unexpected{std::string("the desk's configuration holds no links the simulated Mac can read")};
  return *links;
}

Expected<void> SimDesk::setLinks(const std::vector<UniversalControlLink>& links) const {
  auto document = readDocument();
  if (!document) return Unexpected{document.error()};
  auto blob = replaceConfigurationLinks(deskConfigurationOf(*document).blob.value_or(""), links);
  if (!blob) return Unexpected{blob.error()};
  return replaceConfiguration({*blob, configurationHead(*blob)}, false);
}

Expected<void> SimDesk::update(const std::function<void(json::Json& document)>& change) const {
  auto lock = sharing_.lock(folder_ + "/desk.lock");
  if (!lock) return Unexpected{lock.error()};
  auto document = readDocument();
  if (!document) return Unexpected{document.error()};
  change(*document);
  return writeDocument(*document);
}

Expected<void> SimDesk::revertAfterReads(uint64_t reads) const {
  auto lock = sharing_.lock(folder_ + "/desk.lock");
  if (!lock) return Unexpected{lock.error()};
  auto document = readDocument();
  if (!document) return Unexpected{document.error()};
  (*document)["behaviour"] = {{"revertAfterReads", reads}, {"revertTo", nullptr}, {"reads", 0}};
  return writeDocument(*document);
}

void SimDesk::noteLinksChanged(const std::optional<std::string>& oldBlob,
                               const std::optional<std::string>& newBlob) const {
  const auto linksOf = [](const std::optional<std::string>& blob) {
    return blob ? configurationLinks(*blob).value_or(std::vector<UniversalControlLink>{})
                : std::vector<UniversalControlLink>{};
  };
  const auto line = [&](const std::vector<UniversalControlLink>& before, const std::vector<UniversalControlLink>& after) {
    return json::Json{
        {"at", static_cast<double>(SimClock(mac_).wallNow().count()) / 1e9},
        {"process", "UniversalControl"},
        {"pid", 0},
        {"tid", 0},
        {"subsystem", "com.apple.universalcontrol"},
        {"category", "Links"},
        {"level", "default"},
        {"message", "Connected links changed: " + connectedLinksText(before) + " to " + connectedLinksText(after)},
    };
  };
  std::vector<std::string> members;
  if (auto document = readDocument()) {
    for (const auto& member : document->value("members", json::Json::array())) {
      if (member.value("state", std::string()) == "connected") members.push_back(member.value("deviceID", std::string()));
    }
  }
  if (members.empty()) {
    (void)appendRecordAt(folder_ + "/uc-log.jsonl", line(linksOf(oldBlob), linksOf(newBlob)), kLogCapBytes, sharing_);
    return;
  }
  // Universal Control on each Mac logs the links of that Mac; each line is
  // shown on its member only.
  const auto linksOfMember = [](std::vector<UniversalControlLink> links, const std::string& device) {
    std::erase_if(links, [&](const UniversalControlLink& link) {
      return std::none_of(link.begin(), link.end(), [&](const UniversalControlEnd& end) { return end.device == device; });
    });
    return links;
  };
  for (const auto& member : members) {
    auto record = line(linksOfMember(linksOf(oldBlob), member), linksOfMember(linksOf(newBlob), member));
    record["device"] = member;
    (void)appendRecordAt(folder_ + "/uc-log.jsonl", record, kLogCapBytes, sharing_);
  }
  // The new links move the Macs against each other.
  logDeskFrames(mac_);
}

}  // namespace tw::platform::sim
