#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/layout_apply_diagnostic.hpp"
#include "model/screen.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

// Follows one layout apply and, when it ends, writes it as the newest record
// of the layout apply diagnostic. Every list and text is bounded here, before
// encoding, so that both records of the file stay small.
class LayoutApplyTrace {
 public:
  static constexpr std::size_t maximumEvents = 24;
  static constexpr std::size_t maximumGeometries = 32;
  static constexpr std::size_t maximumTextCharacters = 2048;
  static constexpr std::size_t maximumRollbackFailures = 16;

  using Geometry = LayoutApplyDiagnostic::Geometry;

  // Times come from `clock`, the caller's, which must outlive the trace.
  LayoutApplyTrace(std::string intent, const std::vector<Screen>& target,
                   const platform::Clock& clock = platform::Clock::system());
  LayoutApplyTrace(const LayoutApplyTrace&) = delete;
  LayoutApplyTrace& operator=(const LayoutApplyTrace&) = delete;

  // The first 32 connected screens, in the order given, as key and global frame.
  static std::vector<Geometry> geometry(const std::vector<Screen>& screens);

  // Records a stage unless 24 are already held.
  void stage(std::string name, std::optional<std::string> device = std::nullopt);

  // Replaces the target with the planned arrangement; `requested` stays.
  void planned(const std::vector<Screen>& screens);

  // Saves the record of this apply in `directory`. Reports nothing and leaves
  // the trace as it is.
  void finish(const std::filesystem::path& directory, bool success,
              const std::optional<std::string>& failure = std::nullopt,
              const std::vector<std::string>& rollbackFailures = {}) const;

  // The arrangement last read back during the apply; set by the owner.
  std::optional<std::vector<Geometry>> observed;

 private:
  const platform::Clock& clock_;
  double started_;
  std::string id_;
  std::string intent_;
  std::vector<LayoutApplyDiagnostic::Event> events_;
  std::vector<Geometry> target_;
  std::vector<Geometry> requested_;
};

}  // namespace tw
