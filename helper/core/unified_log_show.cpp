#include "helper/core/unified_log_show.hpp"

#include <QStringDecoder>

#include "links/process_runner.hpp"
#include "platform/mac/services/tool.hpp"

namespace tw {

namespace {

bool isUtf8Text(std::string_view bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  (void)decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !decoder.hasError();
}

}  // namespace

Expected<std::string, QuorvaneError> showUnifiedLog(const std::string& window, const std::string& predicate,
                                                    double timeout) {
  const auto program = platform::tool("/usr/bin/log");
  if (!program) return Unexpected{QuorvaneError(program.error())};
  auto output = checkedProcess(
      *program, {"show", "--last", window, "--style", "compact", "--info", "--predicate", predicate}, std::nullopt,
      timeout);
  if (!output) return Unexpected{output.error()};
  if (!isUtf8Text(*output)) return std::string();
  return std::move(*output);
}

std::optional<std::string_view> newestLineContaining(std::string_view text, std::string_view marker) {
  size_t end = text.size();
  while (end > 0) {
    const size_t feed = text.rfind('\n', end - 1);
    const size_t start = feed == std::string_view::npos ? 0 : feed + 1;
    const std::string_view line = text.substr(start, end - start);
    if (line.find(marker) != std::string_view::npos) return line;
    if (feed == std::string_view::npos) break;
    end = feed;
  }
  return std::nullopt;
}

}  // namespace tw
