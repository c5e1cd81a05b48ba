// DaemonPulse: whether the daemon answers, for every window of the settings app. It
// asks the daemon's health every `every` and counts a probe unanswered after `budget`,
// so a stopped or hung daemon is noticed within a few seconds, however long the
// window's own reads wait. At most one probe is out at a time: while a silent probe's
// call is still blocked, no new one is sent, and its late answer is the first sign that
// the daemon is back. Listeners hear every change; a change back to answering is the
// windows' cue to reload what they show. Everything runs on the main queue.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanSettingsApp/SettingsDoor.h"

namespace quorvan::settings {

// What a window says while the daemon does not answer.
inline constexpr std::string_view daemonSilentLine =
    "Quorvan is not answering \u2014 it may be busy or stopped. This window keeps what it last showed and reloads "
    "by itself when Quorvan answers again.";

// The same once the daemon is known to have been stopped on purpose (its stop record's
// sentence): no window may promise then that it comes back by itself.
std::string daemonDownLine(const std::optional<std::string>& stoppedSentence);

// The warning a pane shows when its first read failed. A daemon that is up and says why
// its store cannot serve (the data waits for a migration, the disk is full) is quoted
// as it said it; anything else is a daemon that could not be reached, and why.
std::string loadFailureLine(const std::string& loadError);

// How often the daemon is asked, and how long an answer may take.
struct PulseTiming {
  std::chrono::milliseconds every{1000};
  std::chrono::milliseconds budget{1500};
};

class DaemonPulse {
 public:
  using Timing = PulseTiming;
  using Listener = std::function<void(bool answering)>;

  explicit DaemonPulse(SettingsSeams seams, PulseTiming timing = {});
  ~DaemonPulse();
  DaemonPulse(const DaemonPulse&) = delete;
  DaemonPulse& operator=(const DaemonPulse&) = delete;

  // Starts the beat with a first probe now; later calls do nothing.
  void start();
  // True until a probe goes unanswered, and again from the next answer.
  bool answering() const { return answering_; }
  // `listener` runs on every change until the returned token is dropped.
  std::shared_ptr<void> watch(Listener listener);

 private:
  void probe();
  void settle(bool answered);
  void beat();

  SettingsSeams seams_;
  Timing timing_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  bool started_ = false;
  bool answering_ = true;
  bool outstanding_ = false;  // a probe's call has not returned yet
  std::uint64_t probeSerial_ = 0;
  std::uint64_t nextListener_ = 0;
  std::map<std::uint64_t, Listener> listeners_;
};

}  // namespace quorvan::settings
