// PauseSaving: what became of the store write of the user's last Pause, Stop or
// Resume. The pause takes effect in capture before it is written, so a write that
// fails (a full disk) never keeps capture going: the pause holds in this daemon's
// memory, and health says, while it holds, that a restart would not keep it. The
// resume time is kept here too, so health names it whether or not the store took it.
// Process-wide, safe from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace quorvan::daemon {

class PauseSaving {
 public:
  // A Pause (until `until`; none: a Stop) or a Resume was asked; `failed` is why its
  // write did not go in, none when it did.
  static void asked(bool paused, std::optional<double> until, std::optional<std::string> failed);
  // The pause ended on its own timer.
  static void ended();
  // The resume time of the pause asked last, while it holds; none when unknown.
  static std::optional<double> until();
  static bool known();  // a Pause or Resume was asked in this daemon's life
  // "the pause could not be saved (disk full) — it holds until Quorvan restarts, which
  // would record again"; empty when it was saved or nothing is paused.
  static std::string sentence();
  static void forget();  // tests

 private:
  struct State {
    std::mutex lock;
    bool known = false;
    bool paused = false;
    std::optional<double> until;
    std::optional<std::string> failed;
  };
  static State& state();
};

}  // namespace quorvan::daemon
