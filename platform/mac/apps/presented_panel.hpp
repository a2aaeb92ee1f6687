#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/mac/apps/alert.hpp"

namespace tw::platform {

// An alert or sheet shown to the person at this process's Mac, so that it
// can be listed and answered from outside the program (`tarnwick-sim alert
// list|answer` on the simulated Mac) for as long as this object lives.
// Answers arrive on the thread that presented it, through its event loop.
class PresentedPanel {
 public:
  // Presents `panel` ("alert" or "sheet" as `kind`); `closed` runs, queued
  // on the presenting thread, once an answer has closed it. The panel must
  // outlive the returned object. Fails when this process has no simulated
  // Mac or the panel cannot be recorded.
  static Expected<std::unique_ptr<PresentedPanel>, std::string> present(AnswerablePanel& panel, std::string_view kind,
                                                                       std::function<void()> closed);

  virtual ~PresentedPanel() = default;
  // The identifier an answer names it by.
  virtual const std::string& id() const = 0;
  // The panel's controls changed by themselves (its view moved on): the
  // record follows.
  virtual void refresh() = 0;
};

}  // namespace tw::platform
