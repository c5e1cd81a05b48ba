#include "QuorvanDaemon/PauseSaving.h"

#include <utility>

namespace quorvan::daemon {

PauseSaving::State& PauseSaving::state() {
  static State s;
  return s;
}

void PauseSaving::asked(bool paused, std::optional<double> until, std::optional<std::string> failed) {
  auto& s = state();
  std::lock_guard hold(s.lock);
  s.known = true;
  s.paused = paused;
  s.until = paused ? until : std::nullopt;
  s.failed = std::move(failed);
}

void PauseSaving::ended() {
  auto& s = state();
  std::lock_guard hold(s.lock);
  s.paused = false;
  s.until.reset();
  s.failed.reset();
}

std::optional<double> PauseSaving::until() {
  auto& s = state();
  std::lock_guard hold(s.lock);
  return s.until;
}

bool PauseSaving::known() {
  auto& s = state();
  std::lock_guard hold(s.lock);
  return s.known;
}

std::string PauseSaving::sentence() {
  auto& s = state();
  std::lock_guard hold(s.lock);
  if (!s.paused || !s.failed) return {};
  return std::string(s.until ? "the pause" : "the stop") + " could not be saved (" + *s.failed +
         ") \u2014 it holds until Quorvan restarts, which would record again";
}

void PauseSaving::forget() {
  auto& s = state();
  std::lock_guard hold(s.lock);
  s.known = false;
  s.paused = false;
  s.until.reset();
  s.failed.reset();
}

}  // namespace quorvan::daemon
