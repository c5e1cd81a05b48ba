#include "QuorvanWire/RestartNotice.h"

#include <charconv>

#include "QuorvanWire/ClientInstance.h"

namespace quorvan::wire {

namespace {

std::string product() { return std::string(ClientInstance::productName); }

std::string times(std::int64_t n) { return n == 1 ? "once" : std::to_string(n) + " times"; }

// Seconds under a minute, whole minutes (rounded up) beyond.
std::string span(std::int64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  return std::to_string((seconds + 59) / 60) + " min";
}

std::optional<std::int64_t> number(std::string_view text) {
  if (text.empty() || text.size() > 12 || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::int64_t out = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

}  // namespace

std::string RestartNotice::environmentValue() const { return std::to_string(failures) + " " + std::to_string(pauseSeconds); }

bool RestartNotice::valid() const {
  return failures >= 1 && failures <= maxFailures && pauseSeconds >= 1 && pauseSeconds <= maxPauseSeconds;
}

std::optional<RestartNotice> RestartNotice::parse(std::string_view value) {
  const auto space = value.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto failures = number(value.substr(0, space));
  const auto pause = number(value.substr(space + 1));
  if (!failures || !pause) return std::nullopt;
  RestartNotice notice{*failures, *pause};
  if (!notice.valid()) return std::nullopt;
  return notice;
}

// Appended in place: g++ 12 at -O2 warns (-Warray-bounds) on a chain of + over temporaries.
std::string RestartNotice::healthReason() const {
  std::string out = product();
  out += " came back after failing " + times(failures) + " in a row (the last restart waited " + span(pauseSeconds);
  out += ") \u2014 if it keeps failing, its log says why";
  return out;
}

std::string RestartNotice::waitingSentence(std::int64_t secondsLeft) const {
  const std::string when = secondsLeft > 0 ? "restarting in " + span(secondsLeft) : std::string("restarting now");
  std::string out = product();
  out += " stopped unexpectedly " + times(failures) + " \u2014 " + when + ".";
  return out;
}

}  // namespace quorvan::wire
