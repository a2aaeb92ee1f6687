#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "platform/mac/input/event_poster.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

namespace platform {
class Console;
class Displays;
}  // namespace platform
struct RemoteNativePermit;

// The mark of every input event this process posts: a random number from 1
// to 2^63 - 1, drawn once per process and written into the event's field 42,
// so that the system's own taps can tell posted input from a person's.
struct RemoteInputOrigin {
  // None when the random generator failed; then nothing can be posted.
  static std::optional<int64_t> tag();
  // Writes the tag into the event; false without a tag.
  static bool mark(platform::InputEvent& event);
};

// What the input and pointer actions read and post through. They must
// outlive the call.
struct RemoteInputFacilities {
  using Sleep = std::function<void(platform::Clock::Nanoseconds)>;

  const platform::EventPoster& poster;
  const platform::Console& console;
  const platform::Displays& displays;
  std::string bundleID;  // whose posting grant counts
  const platform::Clock& clock;
  Sleep sleep;  // blocks the calling thread

  // This process's Mac, for this process's own bundle, sleeping in real time.
  static RemoteInputFacilities system();
};

// The input actions "key", "text", "click" and "scroll": their arguments
// become system input events, each posted only after a full check of the
// command's permit against the console of this moment, so that no key ever
// reaches a session other than the approved one. A key or button that was
// pressed is released whenever the session it was pressed in still holds.
// Synchronous; runs on the caller's thread, one command at a time.
struct RemoteInput {
  using Value = RemoteJSON::Value;
  using Arguments = RemoteJSON::Object;

  // The press and the release of one key, character or button click.
  struct Stroke {
    platform::InputEvent down;
    platform::InputEvent up;
  };

  using Point = std::function<Expected<platform::InputPoint, RemoteError>(const std::string& uuid, double x, double y)>;
  using Admission = std::function<Expected<void, RemoteError>()>;
  using Emit = std::function<void(const platform::InputEvent&)>;

  static constexpr size_t longestText = 2'048;  // UTF-16 units
  static constexpr size_t displayCapacity = 32;

  // {"posted": true} once every event of the action is posted. Bad
  // arguments protocolError; a display absent or asleep conflict; events
  // that cannot be made indeterminate (a text's protocolError); another
  // action unsupported; the admission checkpoint's failures.
  static Expected<RemoteJSON::Object, RemoteError> execute(std::string_view action, const Arguments& arguments,
                                                           const RemoteNativePermit& permit,
                                                           const std::string& directory,
                                                           const RemoteInputFacilities& facilities);

  // The strokes of "key", "text" or "click", unmarked.
  static Expected<std::vector<Stroke>, RemoteError> strokes(std::string_view action, const Arguments& arguments,
                                                            const platform::EventPoster& poster, const Point& point);

  // The global point at fractions `x` and `y` of the online display whose
  // UUID text is exactly `uuid`: 0 and 1 reach its first and last pixel
  // column and row. protocolError for a text that is no UUID or a fraction
  // outside 0...1; conflict for no such display, one asleep, or a failed read.
  static Expected<platform::InputPoint, RemoteError> point(const std::string& uuid, double x, double y,
                                                           const platform::Displays& displays);

  // Posts the strokes in order: `admission` before each press and again
  // before its release; a release is emitted only while `releaseAllowed`
  // holds, and the admission's failure ends the posting after it.
  static Expected<void, RemoteError> post(const std::vector<Stroke>& strokes, const Admission& admission,
                                          const std::function<bool()>& releaseAllowed, const Emit& emit);

  // Posting granted (else permissionRequired), secure event input off (else
  // authenticationRequired), and the permit's own check against the console
  // read now, this process as its issuer, the time now and its own request.
  static Expected<void, RemoteError> admit(const RemoteNativePermit& permit, const std::string& directory,
                                           const RemoteInputFacilities& facilities);
  // Whether a pressed key may still be released: posting granted, secure
  // input off, and the console read now permits GUI work for the permit's
  // user, session and console epoch.
  static bool releaseAllowed(const RemoteNativePermit& permit, const RemoteInputFacilities& facilities);

  // The argument readers; each fails with protocolError.
  // A JSON number, not a boolean, whole, within [minimum, maximum].
  static Expected<int64_t, RemoteError> number(const Value* value, int64_t minimum, int64_t maximum);
  // A JSON number, not a boolean, finite, within [0, 1].
  static Expected<double, RemoteError> coordinate(const Value* value);
  // An array of at most 4 different modifier names; the union of their flags.
  static Expected<uint64_t, RemoteError> flags(const Value* value);
};

// The "movePointer" action: one mouse-moved event, then a wait of at most
// 0.25 s for the pointer to arrive within a point of the target.
struct RemotePointer {
  static constexpr std::chrono::milliseconds arrival{250};
  static constexpr std::chrono::milliseconds poll{10};

  // {"moved": true}; protocolError, permissionRequired,
  // authenticationRequired, conflict as for input; indeterminate when the
  // event cannot be made or the pointer does not arrive in time; the
  // permit's failures.
  static Expected<RemoteJSON::Object, RemoteError> move(const std::string& displayUUID, double x, double y,
                                                        const RemoteNativePermit& permit,
                                                        const std::string& directory,
                                                        const RemoteInputFacilities& facilities);
};

}  // namespace tw
