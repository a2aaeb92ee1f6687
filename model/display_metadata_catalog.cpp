#include "model/display_metadata_catalog.hpp"

#include <QString>

#include "base/canonical_text.hpp"

namespace tw {

bool DisplayMetadataCatalog::isDisplayPlaceholder(std::string_view name) {
  // QString::trimmed drops exactly the Unicode white space characters, line
  // and paragraph separators included.
  const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  if (text.trimmed().isEmpty()) return true;
  return canonicallyEqual(name, "연결된 화면") || canonicallyEqual(name, "디스플레이");
}

}  // namespace tw
