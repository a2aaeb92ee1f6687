#pragma once

#include <QVariantList>
#include <QVariantMap>
#include <optional>
#include <string>
#include <vector>

#include "model/screen.hpp"

namespace tw {

class QuorvaneModel;

// Screens as the QML views read them: one map a screen with its title as the
// model names it, its Mac, its frame in layout points and its state.
QVariantMap screenEntry(const QuorvaneModel& model, const Screen& screen, bool selected);
QVariantList screenEntries(const QuorvaneModel& model, const std::vector<Screen>& screens,
                           const std::optional<std::string>& selection);

}  // namespace tw
