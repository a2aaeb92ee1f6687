// The canvas's preview of a resolution change: one arrangement per stop of
// the size slider, blended as the slider moves, and kept after the change is
// applied until the observation catches up with it or 10 s have passed.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "controller/canvas/display_size_animation.hpp"
#include "controller/model/quorvane_model.hpp"
#include "geometry/attachment_reference.hpp"
#include "geometry/edge_attachment.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"

namespace tw {
namespace {

std::string resolutionTopologyKey(const Screen& screen) {
  const auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
  return screen.id() + "|" + screen.physicalID + "|" + flag(screen.isConnected()) + "|" + flag(screen.primary) + "|" +
         flag(screen.helperAvailable);
}

std::vector<Screen> connectedResolutionScreens(const std::vector<Screen>& list) {
  std::vector<Screen> connected;
  for (const auto& screen : list) {
    if (screen.isConnected()) connected.push_back(screen);
  }
  return connected;
}

Frame blendedResolutionFrame(const Frame& a, const Frame& b, double t) {
  return Frame{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.width + t * (b.width - a.width),
               a.height + t * (b.height - a.height)};
}

}  // namespace

std::vector<std::string> QuorvaneModel::resolutionTopologyKeys(const std::vector<Screen>& list) {
  std::vector<std::string> keys;
  keys.reserve(list.size());
  for (const auto& screen : list) keys.push_back(resolutionTopologyKey(screen));
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<Screen> QuorvaneModel::resolutionLayout(const ResolutionModes& modes) {
  const auto connected = connectedResolutionScreens(screens);
  if (connected.empty()) return screens;

  if (!resolutionPreviewReference || !AttachmentReference::matchesTopology(*resolutionPreviewReference, connected)) {
    const auto profile = committedProfile();
    if (profile && profile->nativeProjection) {
      resolutionPreviewReference.reset();
    } else if (profile && profile->attachmentReference &&
               AttachmentReference::matchesTopology(*profile->attachmentReference, connected)) {
      resolutionPreviewReference = profile->attachmentReference;
    } else if (attachmentBasis && AttachmentReference::matchesTopology(*attachmentBasis, connected)) {
      resolutionPreviewReference = attachmentBasis;
    } else {
      resolutionPreviewReference = AttachmentReference::init(connected);
    }
  }

  std::vector<Screen> resized = connected;
  for (auto& screen : resized) {
    if (!screen.helperAvailable) continue;
    const auto mode = modes.find(screen.id());
    if (mode == modes.end() || mode->second.width <= 0 || mode->second.height <= 0) continue;
    const auto width = static_cast<double>(mode->second.width);
    const auto height = static_cast<double>(mode->second.height);
    screen.frame.width = width;
    screen.frame.height = height;
    screen.localFrame.width = width;
    screen.localFrame.height = height;
  }

  if (resolutionPreviewReference && !resolutionPreviewReference->screens.empty()) {
    std::optional<std::string> anchor;
    const std::string anchorAddress = coordinatorAddress.value_or("");
    for (const auto& [device, address] : addresses) {
      if (address == anchorAddress) {
        anchor = device;
        break;
      }
    }
    if (auto attached = EdgeAttachment::resized(resized, resolutionPreviewReference->screens, anchor, true)) {
      resized = std::move(*attached);
    }
  }

  std::map<std::string, Screen> byKey;
  for (auto& screen : resized) byKey.emplace(screen.id(), std::move(screen));
  std::vector<Screen> result = screens;
  for (auto& screen : result) {
    if (const auto found = byKey.find(screen.id()); found != byKey.end()) screen = found->second;
  }
  return result;
}

void QuorvaneModel::prepareResolutionSlider(const std::vector<ResolutionModes>& stops) {
  resolutionPreviewDeadline.reset();
  resolutionSliderLayouts.clear();
  for (const auto& stop : stops) resolutionSliderLayouts.push_back(resolutionLayout(stop));
  resolutionSliderTopology = resolutionTopologyKeys(screens);
}

void QuorvaneModel::previewSliderPosition(double position) {
  if (!std::isfinite(position) || resolutionSliderLayouts.empty()) return;
  if (resolutionSliderTopology != resolutionTopologyKeys(screens)) {
    clearResolutionPreview();
    return;
  }
  const auto last = static_cast<double>(resolutionSliderLayouts.size() - 1);
  const double p = std::clamp(position, 0.0, last);
  const auto lower = static_cast<size_t>(std::floor(p));
  const size_t upper = std::min(lower + 1, resolutionSliderLayouts.size() - 1);
  const double t = p - static_cast<double>(lower);

  const auto& from = resolutionSliderLayouts[lower];
  const auto& to = resolutionSliderLayouts[upper];
  std::vector<Screen> blend;
  const size_t count = std::min(from.size(), to.size());
  blend.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Screen screen = from[i];
    screen.frame = blendedResolutionFrame(from[i].frame, to[i].frame, t);
    screen.localFrame = blendedResolutionFrame(from[i].localFrame, to[i].localFrame, t);
    blend.push_back(std::move(screen));
  }
  presentResolution(blend, false);
}

void QuorvaneModel::previewResolution(const ResolutionModes& modes) {
  resolutionPreviewDeadline.reset();
  presentResolution(resolutionLayout(modes), true);
}

void QuorvaneModel::presentResolution(const std::vector<Screen>& layout, bool animated) {
  // The preview's camera never frames less than the canvas, so that growing
  // tiles stay in view.
  Frame bounds = canvasBounds;
  if (const auto fitted = fittedBounds(layout)) {
    const double x = std::min(bounds.x, fitted->x);
    const double y = std::min(bounds.y, fitted->y);
    const double maxX = std::max(bounds.maxX(), fitted->maxX());
    const double maxY = std::max(bounds.maxY(), fitted->maxY());
    bounds = Frame{x, y, maxX - x, maxY - y};
  }
  releaseAlignmentAnimation = false;
  releaseAlignmentIDs.clear();
  if (resolutionPreviewScreens.get() == layout && resolutionPreviewBounds.get() == bounds &&
      !layoutAnimationDuration.get()) {
    return;
  }

  AnimationHint hint = AnimationHint::disabled();
  if (animated) hint = animationEnabled && !reduceMotion ? DisplaySizeAnimation::animation() : AnimationHint();
  withAnimation(hint, [&] {
    layoutAnimationDuration = std::nullopt;
    resolutionPreviewScreens = layout;
    resolutionPreviewBounds = bounds;
  });
}

void QuorvaneModel::finishResolutionPreview(bool succeeded) {
  if (!resolutionPreviewScreens.get()) return;
  if (succeeded) {
    resolutionPreviewDeadline = platform::uptimeSeconds(*environment_.clock) + resolutionPreviewTimeout;
  } else {
    clearResolutionPreview();
  }
}

void QuorvaneModel::reconcileResolutionPreview(const std::vector<Screen>& observed, bool settled) {
  if (!resolutionPreviewScreens.get()) return;
  const auto previewed = connectedResolutionScreens(*resolutionPreviewScreens.get());
  if (resolutionTopologyKeys(previewed) != resolutionTopologyKeys(observed)) {
    clearResolutionPreview();
    return;
  }
  const bool matched = std::all_of(previewed.begin(), previewed.end(), [&](const Screen& shown) {
    return std::any_of(observed.begin(), observed.end(), [&](const Screen& seen) {
      return seen.id() == shown.id() && std::abs(seen.frame.x - shown.frame.x) <= 1 &&
             std::abs(seen.frame.y - shown.frame.y) <= 1 && seen.frame.width == shown.frame.width &&
             seen.frame.height == shown.frame.height;
    });
  });
  if (!resolutionPreviewDeadline) return;
  if (matched || settled || *resolutionPreviewDeadline <= platform::uptimeSeconds(*environment_.clock)) clearResolutionPreview();
}

void QuorvaneModel::clearResolutionPreview() {
  resolutionSliderLayouts.clear();
  resolutionSliderTopology.clear();
  resolutionPreviewReference.reset();
  resolutionPreviewDeadline.reset();
  if (!resolutionPreviewScreens.get()) return;
  const AnimationHint hint = animationEnabled && !reduceMotion ? DisplaySizeAnimation::animation() : AnimationHint();
  withAnimation(hint, [&] {
    layoutAnimationDuration = std::nullopt;
    resolutionPreviewScreens = std::nullopt;
    resolutionPreviewBounds = std::nullopt;
  });
}

}  // namespace tw
