#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class QuorvaneModel;

// "--render IMAGE REPLY" draws the arrangement editor, over the screens of a
// helper's reply, into a PNG file without showing a window. The model it is
// given lives in a throw-away storage folder; the mode writes the image and
// nothing else, and removes that folder when it is done.
//
// Options after the two paths: "--render-physical-pending" and
// "--render-dirty" set those states of the model, "--render-guides" shows the
// alignment guides of the built-in display, "--render-details" draws the
// details panel of the first display with a helper instead of the editor,
// "--light" the light appearance instead of the dark one.
namespace RenderMode {

using Write = std::function<void(std::string_view)>;

// Nothing when "--render" is absent; else the exit status: 0 once the image
// is written, 1 with the reason on standard error otherwise (fewer than two
// arguments after the option included).
std::optional<int> render(QuorvaneModel& model, const std::vector<std::string>& arguments, const Write& writeError);

}  // namespace RenderMode
}  // namespace tw
