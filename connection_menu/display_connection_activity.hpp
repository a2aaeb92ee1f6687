#pragma once

#include <QObject>
#include <QVariant>
#include <optional>
#include <string>

#include "base/date.hpp"
#include "connection_menu/display_connection_entry.hpp"

namespace tw::platform {
class Clock;
}

namespace tw {

// The one record of a pass through the device-connection menu in this
// process: which step is under way and which connection request was made
// last. The connection menu button is its only writer; the arrangement
// editor holds back its own input while a pass is `busy` and fades the
// tiles of a Mac that the last request disconnects. Both fields notify on
// every assignment, equal or not. Main thread only.
class DisplayConnectionActivity : public QObject {
  Q_OBJECT
  Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY phaseChanged)
  Q_PROPERTY(bool showsProgress READ showsProgress NOTIFY phaseChanged)
  Q_PROPERTY(QVariant request READ requestValue NOTIFY requestChanged)

 public:
  enum class Phase { idle, reading, choosing, confirming };
  Q_ENUM(Phase)

  // One connection request: the chosen entry's title, whether choosing it
  // connects the device, and when it was made.
  struct Request {
    std::string id;  // a new random UUID text for every request
    std::string title;
    bool connecting = false;
    Date started;

    friend bool operator==(const Request&, const Request&) = default;
  };

  // `clock` gives the requests' times and outlives the activity.
  explicit DisplayConnectionActivity(const platform::Clock& clock, QObject* parent = nullptr);

  // The process's activity on the system clock, made on first use and never
  // released.
  static DisplayConnectionActivity& shared();

  Phase phase() const { return phase_; }
  const std::optional<Request>& request() const { return request_; }
  bool busy() const { return phase_ != Phase::idle; }
  bool showsProgress() const { return phase_ == Phase::reading || phase_ == Phase::confirming; }

  // Starts a pass: from `idle` the phase becomes `reading` and the answer is
  // true; in any other phase nothing changes and the caller gives up, so at
  // most one pass runs at a time in the process.
  bool begin();
  // `reading` becomes `choosing`; any other phase stays.
  void menuReady();
  // `choosing` becomes `confirming`; any other phase stays.
  void beginSelection();
  // Back to `idle` from any phase; the request stays.
  void finish();

  // Makes and stores a new request for `entry` (replacing any earlier one)
  // and returns its id. An entry whose check mark is absent counts as
  // connected: choosing it disconnects.
  std::string startRequest(const DisplayConnectionEntry& entry);
  // Clears the request only when `id` is its own: a request made later is
  // never withdrawn by an older id. No id: nothing happens.
  void cancelRequest(const std::optional<std::string>& id);

 Q_SIGNALS:
  void phaseChanged();
  void requestChanged();

 private:
  void setPhase(Phase phase);
  void setRequest(std::optional<Request> request);
  // The request as QML sees it: a map of its four fields, or nothing.
  QVariant requestValue() const;

  const platform::Clock* clock_;
  Phase phase_ = Phase::idle;
  std::optional<Request> request_;
};

}  // namespace tw
