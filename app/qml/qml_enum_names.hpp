#pragma once

#include <QMetaEnum>
#include <QVariantMap>

namespace tw {

// The values of a Q_ENUM by their names, so that a view follows a model's
// own enumeration.
template <class Enum>
QVariantMap qmlEnumNames() {
  const QMetaEnum values = QMetaEnum::fromType<Enum>();
  QVariantMap names;
  for (int i = 0; i < values.keyCount(); ++i) names.insert(values.key(i), values.value(i));
  return names;
}

}  // namespace tw
