#include "helper/core/native_configuration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/json_coding.hpp"
#include "links/process_runner.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/mac/services/property_list.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/mac/services/universal_control.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw {
namespace {

Unexpected<UCFailure> nativeFailure(std::string message) { return Unexpected{UCFailure(QuorvaneError(std::move(message)))}; }

constexpr std::string_view kNativeAbiUnsupported = "지원하지 않는 배치 ABI입니다.";

std::string_view nativeFailureMessage(platform::UniversalControl::Failure failure) {
  using F = platform::UniversalControl::Failure;
  switch (failure) {
    case F::libraryMissing:
      return "현재 macOS에서 유니버설 컨트롤 라이브러리를 사용할 수 없습니다.";
    case F::symbolMissing:
      return "현재 macOS의 배치 인터페이스는 지원하지 않습니다.";
    case F::typeWithoutCoding:
      return "지원하지 않는 배치 데이터 형식입니다.";
    case F::valueSize:
      return kNativeAbiUnsupported;
  }
  return kNativeAbiUnsupported;
}

std::vector<platform::UniversalControlLink> libraryLinks(const UCLinks& links) {
  std::vector<platform::UniversalControlLink> out;
  for (const auto& link : links) {
    platform::UniversalControlLink ends;
    for (const auto& end : link) ends.push_back({end.device, end.display, end.anchor.edge, end.anchor.offset});
    out.push_back(std::move(ends));
  }
  return out;
}

// The staging folder, removed with everything in it when this goes.
class StagingFolder {
 public:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~StagingFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Created 0600 and new, so nothing that was there before is written through.
Expected<void, QuorvaneError> writeNewPrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Unexpected{QuorvaneError(platform::errnoMessage("open", path.string(), errno))};
  if (!platform::writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
    return Unexpected{QuorvaneError(platform::errnoMessage("write", path.string(), errno))};
  }
  return {};
}

}  // namespace

UCResult<UCPreferences> NativeConfiguration::replacing(const UCPreferences& preferences, const UCLinks& links) {
  if (const auto failure = platform::UniversalControl::availability()) {
    return nativeFailure(std::string(nativeFailureMessage(*failure)));
  }
  const auto old = preferences.is_object() ? preferences.find("Configuration") : preferences.end();
  if (preferences.empty() || old == preferences.end() || !old->is_binary()) {
    return nativeFailure(std::string(kNativeAbiUnsupported));
  }
  const std::string blob(old->get_binary().begin(), old->get_binary().end());
  auto replaced = platform::UniversalControl::replacing(blob, libraryLinks(links));
  if (!replaced) {
    if (replaced.error().failure) return nativeFailure(std::string(nativeFailureMessage(*replaced.error().failure)));
    return nativeFailure(replaced.error().message);
  }
  auto graph = platform::decodePropertyList(*replaced);
  if (!graph) return nativeFailure(graph.error());
  const auto head = graph->is_object() ? graph->find("head") : graph->end();
  if (!graph->is_object() || head == graph->end() || !head->is_binary()) {
    return nativeFailure("새 배치 생성에 실패했습니다.");
  }
  UCPreferences rewritten = preferences;
  rewritten["Configuration"] = UCPreferences::binary(std::vector<uint8_t>(replaced->begin(), replaced->end()));
  rewritten["ConfigurationID"] = *head;
  return rewritten;
}

UCResult<void> NativeConfiguration::apply(const UCLinks& links) {
  auto preferences = UCConfiguration::readPreferences();
  if (!preferences) return Unexpected{preferences.error()};
  auto rewritten = replacing(*preferences, links);
  if (!rewritten) return Unexpected{rewritten.error()};

  const auto name = platform::crypto::randomUuid(platform::crypto::LetterCase::upper);
  if (!name) return nativeFailure(name.error());
  const std::filesystem::path folder = dataDirectory() / ("staging-" + *name);
  if (::mkdir(folder.c_str(), 0700) != 0) return nativeFailure(platform::errnoMessage("mkdir", folder.string(), errno));
  const StagingFolder staging(folder);

  const auto bytes = platform::encodeBinaryPropertyList(*rewritten);
  if (!bytes) return nativeFailure(bytes.error());
  const auto file = staging.path() / "configuration.plist";
  if (auto written = writeNewPrivateFile(file, *bytes); !written) return Unexpected{UCFailure(written.error())};

  const auto program = platform::tool("/usr/bin/defaults");
  if (!program) return nativeFailure(program.error());
  const auto imported = checkedProcess(
      *program, {"-currentHost", "import", std::string(UCConfiguration::ucDomain), file.string()}, std::nullopt,
      importTimeout);
  if (!imported) return Unexpected{UCFailure(imported.error())};
  return {};
}

}  // namespace tw
