#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "monitors/monitor_adjustment.hpp"
#include "monitors/monitor_brightness_carry.hpp"
#include "monitors/monitor_brightness_input.hpp"
#include "monitors/monitor_brightness_method.hpp"
#include "monitors/monitor_brightness_observation.hpp"
#include "monitors/monitor_control_state.hpp"
#include "monitors/monitor_ddc.hpp"
#include "monitors/monitor_ddc_burst.hpp"
#include "monitors/monitor_dimming.hpp"
#include "monitors/monitor_error.hpp"
#include "monitors/monitor_relative_sample.hpp"
#include "observation/display_panel_identity.hpp"
#include "platform/mac/displays/av_services.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"

namespace tw {

namespace platform {
class BuiltInBrightness;
class Clock;
class Displays;
class Gamma;
}  // namespace platform

// The one object through which the monitor controls touch display hardware:
// it lists this Mac's displays, pairs each external monitor with the AV
// service that carries its DDC/CI channel, decides how each display's
// brightness is driven and keeps, per display, what later writes need.
// Hardware work runs on two serial queues: every read, write and close on the
// control queue, the observation of the built-in brightness on its own, so it
// never waits behind slow DDC traffic.
class MonitorHardware {
 public:
  // One display as the controls know it.
  struct Display {
    uint32_t id = 0;   // the display number
    std::string uuid;  // upper-case canonical text
    std::string name;  // the screen's localized name
    bool builtIn = false;
    friend bool operator==(const Display&, const Display&) = default;
  };

  // What a read learned about one display, and what writes use.
  struct Endpoint {
    Display display;
    MonitorBrightnessMethod method = MonitorBrightnessMethod::unavailable;
    std::optional<platform::AvService> service;  // kept only when a DDC read answered
    uint16_t brightnessMax = 100;
    std::optional<uint16_t> volumeMax;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
  };

  // The platform's private entry points, each present only when its library
  // offers it. They are taken once, at construction, from the stand-in
  // interfaces (there is no library to open here). A status of 0 is success.
  struct Symbols {
    std::function<int32_t(uint32_t display, float* level)> getBrightness;
    std::function<int32_t(uint32_t display, float level)> setBrightness;
    std::function<std::optional<platform::AvService>(uint32_t entry)> createAVService;
    std::function<int32_t(const platform::AvService&, std::vector<uint8_t>* edid)> copyEDID;
    std::function<int32_t(const platform::AvService&, uint32_t chip, uint32_t address, std::span<const uint8_t>)>
        writeI2C;
    std::function<int32_t(const platform::AvService&, uint32_t chip, uint32_t offset, std::span<uint8_t>)> readI2C;

    static Symbols load(platform::BuiltInBrightness& brightness, platform::AvServices& services);
  };

  // Per-display input revisions that interrupt running brightness
  // transitions: the only state shared between threads, under its own lock,
  // held for one lookup or update at a time.
  class TransitionSignal {
   public:
    // The display's revision raised by one; the new value.
    uint64_t note(const std::string& key);
    // The display's revision, 0 when it has none.
    uint64_t ticket(const std::string& key) const;
    // True once stopped, or when the display's revision is no longer `ticket`.
    bool interrupted(const std::string& key, uint64_t ticket) const;
    bool stopped() const;
    // Sets the stop flag for good.
    void stop();

   private:
    mutable std::mutex lock_;
    std::map<std::string, uint64_t> revisions_;
    bool stopped_ = false;
  };

  // The facilities the hardware reaches, and the pause of its queue threads.
  struct Facilities {
    platform::BuiltInBrightness* builtInBrightness = nullptr;
    platform::AvServices* avServices = nullptr;
    const platform::Displays* displays = nullptr;
    platform::Gamma* gamma = nullptr;
    const platform::Clock* clock = nullptr;  // its uptime times the DDC value cache
    std::function<void(std::chrono::microseconds)> sleep;

    // This process's Mac, with the queue threads really sleeping.
    static Facilities system();
  };

  static constexpr const char* controlQueueName = "com.vesk.Quorvane.monitor-control";
  static constexpr const char* observationQueueName = "com.vesk.Quorvane.native-brightness-observation";

  explicit MonitorHardware(bool forceSoftwareDimming, Facilities facilities = Facilities::system());
  virtual ~MonitorHardware();
  MonitorHardware(const MonitorHardware&) = delete;
  MonitorHardware& operator=(const MonitorHardware&) = delete;

  // This Mac's displays in the order of the screen list, each UUID once.
  static std::vector<Display> displays();
  static std::vector<Display> displays(const platform::Displays& source);

  // One control row per listed display that is online, still has its UUID
  // and is awake, in list order; the endpoint table is rebuilt on the way.
  virtual QCoro::Task<Expected<std::vector<MonitorControlState>, MonitorError>> read(std::vector<Display> displays);
  // The built-in brightness of the `native` rows, from the observation queue.
  QCoro::Task<std::vector<MonitorBrightnessObservation>> observeNative(std::vector<MonitorControlState> rows);
  // Gamma-dimmed rows handed back to the built-in brightness service where that is possible again.
  QCoro::Task<std::vector<MonitorBrightnessObservation>> recoverNative(std::vector<MonitorControlState> rows);
  // Sets one display's brightness, or its speaker volume, to `level` (0 to
  // 1); answers the level that now applies, as the display can represent
  // it. A failed write forgets the display's cached DDC value.
  QCoro::Task<Expected<double, MonitorError>> write(std::string id, double level, bool volume, bool verify);
  // A caller's check, asked right before each change reaches the hardware;
  // its failure aborts the change with that error. Called on the control
  // queue, so it must be safe to call from another thread.
  using Admission = std::function<Expected<void, MonitorError>()>;
  // Told, on the control queue, what one relative change will do before it
  // is written; it must be safe to call from another thread.
  using BaselineReport = std::function<void(const MonitorRelativeSample&)>;

  // Applies key presses (steps, mute) to the level the display shows now and
  // writes the result; answers the level written. A DDC brightness change
  // continues an unfinished transition and ramps. `transitionInput` is the
  // input that started it (default: the display's current revision, now);
  // `baseline`, when given, is called once with the change's sample before
  // the write.
  QCoro::Task<Expected<double, MonitorError>> adjust(std::string id, std::vector<MonitorAdjustment> changes,
                                                     bool volume, bool verify,
                                                     std::optional<MonitorBrightnessInput> transitionInput = {},
                                                     BaselineReport baseline = {});
  // Reads a DDC value back after an unverified write, up to three times;
  // answers the level read. Newer brightness input for the display, or
  // closing, cancels a brightness read-back.
  QCoro::Task<Expected<double, MonitorError>> confirm(std::string id, bool volume);
  // The strict write of other callers: sets `desired` only while the display
  // still shows `expected`, asking `admission` again before every change,
  // and always reads a DDC write back. `id` may be a UUID text of either case.
  QCoro::Task<Expected<double, MonitorError>> remoteWrite(std::string id, double expected, double desired, bool volume,
                                                          std::vector<Display> displays, Admission admission);
  // Ends the object for good: stops running transitions, puts back gamma
  // tables it dimmed that the display still shows, and forgets every
  // endpoint. Reads, writes and adjustments refuse from then on; calling it
  // again does nothing more.
  virtual QCoro::Task<> close();

  // Notes a new brightness input for the display with UUID text `key`; its new revision.
  uint64_t noteBrightnessInput(const std::string& key) { return transition_.note(key); }

 private:
  friend struct MonitorHardwareTesting;

  struct MethodChoice {
    Endpoint endpoint;
    double brightness = 1;
    std::optional<double> ddcReadAt;  // the uptime right after the DDC read that chose `ddc`
  };

  // Probes, safe on either queue.
  std::optional<MonitorGammaTables> gamma(uint32_t display) const;
  bool valid(const Display& display) const;
  std::optional<double> nativeBrightness(uint32_t display) const;
  std::optional<MonitorDDC::Reading> ddcRead(const platform::AvService& service, uint8_t code) const;
  std::optional<DisplayPanelIdentity> serviceIdentity(const platform::AvService& service) const;
  double uptime() const;
  void pause(std::chrono::microseconds span) const;

  // The key of the DDC value cache: the id followed by "/volume" or "/brightness".
  static std::string ddcKey(const std::string& id, bool volume);

  // Control-queue steps.
  // The one write routine: brightness or volume of the display `id`, as a
  // ramp when `transitionFrom` is given. `admission` (empty: always
  // admitted) and `expected` (compare-and-set) are for remote writes.
  Expected<double, MonitorError> writeNow(const std::string& id, double level, bool volume, bool verify,
                                          std::optional<double> transitionFrom, uint64_t ticket,
                                          std::optional<double> startedAt, const Admission& admission,
                                          std::optional<double> expected);
  Expected<double, MonitorError> writeDdc(const Endpoint& endpoint, bool volume, double level, uint16_t maximum,
                                          bool verify, std::optional<double> transitionFrom, uint64_t ticket,
                                          std::optional<double> startedAt, const Admission& admit);
  Expected<double, MonitorError> writeNative(const Endpoint& endpoint, double level, const Admission& admit,
                                             std::optional<double> expected);
  Expected<double, MonitorError> writeSoftware(const Endpoint& endpoint, double level, bool verify,
                                               const Admission& admit, std::optional<double> expected);
  // The level the display shows now by its method, without DDC.
  std::optional<double> currentLevel(const Endpoint& endpoint) const;
  // The service still drives the panel of the endpoint's display.
  bool samePanel(const Endpoint& endpoint) const;

  std::map<std::string, platform::AvService> discoverServices(const std::vector<Display>& displays) const;
  MethodChoice chooseMethod(const Display& display, const std::map<std::string, platform::AvService>& services);
  std::vector<MonitorControlState> readNow(const std::vector<Display>& displays);
  std::optional<double> recoverNativeEndpoint(const std::string& uuid);
  std::vector<MonitorBrightnessObservation> recoverNow(const std::vector<MonitorControlState>& rows);
  Expected<double, MonitorError> adjustNow(const std::string& id, const std::vector<MonitorAdjustment>& changes,
                                           bool volume, bool verify, uint64_t ticket, double startedAt,
                                           const BaselineReport& baseline);
  Expected<double, MonitorError> startingLevel(const Endpoint& endpoint, bool volume, bool verify);
  Expected<double, MonitorError> readBack(const std::string& id, bool volume) const;
  Expected<double, MonitorError> remoteWriteNow(const std::string& id, double expected, double desired, bool volume,
                                                const std::vector<Display>& displays, const Admission& admission);
  void closeNow();
  // Observation-queue step: reads only the entry points and the stop flag.
  std::vector<MonitorBrightnessObservation> observeNow(const std::vector<MonitorControlState>& rows) const;

  Facilities facilities_;

  // Touched only inside control-queue jobs, whose serial order is their only
  // guard; no lock protects them.
  std::map<std::string, Endpoint> endpoints_;
  std::map<std::string, MonitorDimming> dimming_;
  std::map<std::string, double> unmuted_;
  MonitorDDCBurst burst_;
  MonitorBrightnessCarry carry_;
  std::map<std::string, double> lastOwnedBrightness_;
  bool closed_ = false;

  // Shared with every thread, under its own lock.
  TransitionSignal transition_;
  // Unchanged after construction: read from both queues.
  const Symbols symbols_;
  const bool forceSoftwareDimming_;

  // Last, so that they are destroyed first: their threads finish the jobs
  // already given while every field above still exists.
  platform::SerialQueue queue_{controlQueueName};
  platform::SerialQueue observationQueue_{observationQueueName};
};

}  // namespace tw
