#include "QuorvanEngine/Capture/HoldTimeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "QuorvanEngine/Trace.h"

namespace quorvan::engine {

namespace {

std::optional<double> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string secondsText(double at) {
  char out[40];
  std::snprintf(out, sizeof out, "%.3f", at);
  return out;
}

}  // namespace

HoldTimeline::HoldTimeline(Save save, std::function<double()> clock, std::function<double()> steady, Save saveStepped)
    : save_(std::move(save)), clock_(std::move(clock)), steady_(std::move(steady)), saveStepped_(std::move(saveStepped)) {}

bool HoldTimeline::followClock() const {
  if (!steady_) return false;
  const double wall = clock_();
  const double steady = steady_();
  const auto last = std::exchange(anchor_, Anchor{wall, steady});
  if (!last) return false;
  const double step = (wall - last->wall) - (steady - last->steady);
  if (step > -stepSeconds) return false;
  // What the clock before the step reads now; no line it stamped can be later.
  const double reached = wall - step;
  // Every hold known so far was held on the clock before the step. One still open goes
  // on, on the clock of now, from the earliest time that clock can have shown in it:
  // the last look, moved back by the step (nothing of now's clock is older).
  std::vector<HoldInterval> before;
  for (auto& i : intervals_) {
    if (i.beforeStep) continue;
    if (i.to) {
      i.beforeStep = true;
      continue;
    }
    before.push_back({i.source, i.from, reached, true});
    i.from = std::max(i.from, last->wall) + step;
  }
  intervals_.insert(intervals_.end(), before.begin(), before.end());
  reach_ = std::max(reach_.value_or(reached), reached);
  seen_ = wall;
  Trace::log("capture", [&] {
    return "the wall clock went back " + std::to_string(static_cast<long long>(-step)) + " s — " +
           std::to_string(before.size()) + " hold(s) kept as they were on the clock before, and moved back by as much";
  });
  return true;
}

std::string_view HoldTimeline::word(ChosenHold source) {
  switch (source) {
    case ChosenHold::pause:
      return "pause";
    case ChosenHold::terms:
      return "terms";
    case ChosenHold::quit:
      return "quit";
  }
  return "pause";
}

std::optional<ChosenHold> HoldTimeline::fromWord(std::string_view word) {
  for (auto s : {ChosenHold::pause, ChosenHold::terms, ChosenHold::quit})
    if (HoldTimeline::word(s) == word) return s;
  return std::nullopt;
}

std::vector<HoldInterval> HoldTimeline::parse(const std::string& stored, std::size_t* unreadable) {
  std::vector<HoldInterval> out;
  std::size_t bad = 0;
  std::istringstream lines(stored);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string source, from, to, extra;
    fields >> source >> from >> to;
    const auto s = fromWord(source);
    const auto f = number(from);
    const auto t = to == "-" ? std::optional<double>() : number(to);
    if (!s || !f || (to != "-" && (!t || *t < *f)) || (fields >> extra)) {
      ++bad;
      continue;
    }
    out.push_back({*s, *f, t});
  }
  if (unreadable) *unreadable = bad;
  return out;
}

std::string HoldTimeline::format(const std::vector<HoldInterval>& intervals) {
  std::string out;
  for (const auto& i : intervals) {
    out += word(i.source);
    out += ' ' + secondsText(i.from) + ' ' + (i.to ? secondsText(*i.to) : std::string("-")) + '\n';
  }
  return out;
}

std::size_t HoldTimeline::restore(const std::optional<std::string>& stored, const std::optional<std::string>& stepped) {
  std::size_t bad = 0;
  auto read = stored ? parse(*stored, &bad) : std::vector<HoldInterval>{};
  std::optional<double> reach, seen, latest;
  if (stepped) {
    std::string text = *stepped;
    if (text.starts_with("reach ")) {
      const auto end = text.find('\n');
      // "reach <seconds>", then (since the step was seen was kept) " <seconds>".
      const std::string head = text.substr(6, end == std::string::npos ? std::string::npos : end - 6);
      const auto space = head.find(' ');
      reach = number(head.substr(0, space));
      if (space != std::string::npos) seen = number(head.substr(space + 1));
      if (!reach || (space != std::string::npos && !seen)) ++bad;
      text = end == std::string::npos ? std::string() : text.substr(end + 1);
    } else if (!text.empty()) {
      ++bad;
    }
    std::size_t badStepped = 0;
    auto before = parse(text, &badStepped);
    bad += badStepped;
    for (auto& i : before) {
      // Only ended holds are kept from before a step.
      if (!i.to) {
        ++bad;
        continue;
      }
      i.beforeStep = true;
      latest = std::max(latest.value_or(*i.to), *i.to);
      read.push_back(i);
    }
    // The clock before the step came at least as far as its holds: a reach that does
    // not read is taken as the latest of them, so they still judge what it stamped.
    if (!reach) reach = latest;
  }
  std::size_t future = 0;
  {
    std::lock_guard hold(lock_);
    intervals_ = std::move(read);
    reach_ = reach;
    seen_ = seen;
    anchor_.reset();  // a step while the daemon was down is not seen: followed from the first look
    // A hold still open that began later than now: the clock went back while the daemon
    // was down (or the row says what no clock showed). It holds on the clock of now from
    // the earliest stamp of it that a line is judged by, so what is written in it now is
    // held, not stored for a start the clock has not reached again.
    const double now = clock_();
    for (auto& i : intervals_)
      if (steady_ && !i.to && !i.beforeStep && i.from > now + stepSeconds) {
        i.from = now - stampSlackSeconds;
        ++future;
      }
    trimLocked(now);
  }
  if (future > 0)
    Trace::log("capture", [&] {
      return std::to_string(future) + " hold(s) still open began later than the clock shows now — held from now on";
    });
  if (bad > 0)
    Trace::log("capture", [&] {
      return "the stored holds timeline had " + std::to_string(bad) + " line(s) it could not read — left out";
    });
  return bad;
}

void HoldTimeline::onEdge(std::function<void(double at)> listener) {
  std::lock_guard hold(lock_);
  listener_ = std::move(listener);
}

bool HoldTimeline::begin(ChosenHold source, std::optional<double> at) {
  double from = 0;
  std::function<void(double)> listener;
  {
    std::lock_guard hold(lock_);
    followClock();
    for (const auto& i : intervals_)
      if (i.source == source && !i.to) return true;
    from = at ? *at : clock_();
    listener = listener_;
    intervals_.push_back({source, from, std::nullopt});
    trimLocked(from);
  }
  const bool saved = save();
  if (listener) listener(from);
  return saved;
}

bool HoldTimeline::end(ChosenHold source, std::optional<double> at) {
  const double to = at ? *at : clock_();
  std::function<void(double)> listener;
  {
    std::lock_guard hold(lock_);
    followClock();
    bool closed = false;
    for (auto& i : intervals_)
      if (i.source == source && !i.to) {
        i.to = std::max(i.from, to);
        closed = true;
      }
    if (!closed) return true;
    listener = listener_;
  }
  const bool saved = save();
  if (listener) listener(to);
  return saved;
}

bool HoldTimeline::isOpen(ChosenHold source) const {
  std::lock_guard hold(lock_);
  return std::any_of(intervals_.begin(), intervals_.end(),
                     [&](const HoldInterval& i) { return i.source == source && !i.to; });
}

void HoldTimeline::trimLocked(double now) const {
  // Forget what no late line can still be judged by.
  const double horizon = now - keptDays * 86400;
  std::erase_if(intervals_, [&](const HoldInterval& i) { return i.to && *i.to < horizon; });
  // The oldest ended ones go first: a hold still open is never forgotten, however
  // many came and went while it lasts.
  for (auto it = intervals_.begin(); intervals_.size() > keptIntervals && it != intervals_.end();)
    it = it->to ? intervals_.erase(it) : it + 1;
}

std::optional<ChosenHold> HoldTimeline::coveringLocked(double at, bool beforeStep) const {
  std::optional<ChosenHold> found;
  for (const auto& i : intervals_)
    if (i.beforeStep == beforeStep && at >= i.from && (!i.to || at < *i.to))
      if (!found || static_cast<int>(i.source) < static_cast<int>(*found)) found = i.source;
  return found;
}

std::optional<ChosenHold> HoldTimeline::holdAt(double at) const {
  std::optional<ChosenHold> found;
  bool stepped = false;
  {
    std::lock_guard hold(lock_);
    stepped = followClock();
    found = coveringLocked(at, false);
  }
  if (stepped) save();
  return found;
}

std::optional<ChosenHold> HoldTimeline::holdFor(std::optional<double> stamp, std::optional<double> seenAfter,
                                                double seenAt) const {
  std::optional<ChosenHold> found;
  bool stepped = false;
  {
    std::lock_guard hold(lock_);
    stepped = followClock();
    // Later than now, and no later than the clock before a step had come: stamped by
    // that clock, so judged by the holds it knew (none covering it: stored).
    if (stamp && std::isfinite(*stamp) && reach_ && *stamp > clock_() + aheadSeconds &&
        *stamp <= *reach_ + aheadSeconds)
      found = coveringLocked(*stamp, true);
    else {
      const double at = lineTime(stamp, seenAfter, seenAt);
      found = coveringLocked(at, false);
      // Earlier than the clock of now has shown since the step was seen: the clock before
      // it may have stamped the line (written in a pause that ended just before a small
      // step, read after it), so the holds it knew judge it too, and either holds it.
      if (!found && seen_ && at < *seen_) found = coveringLocked(at, true);
    }
  }
  if (stepped) save();
  return found;
}

std::vector<HoldInterval> HoldTimeline::intervals() const {
  std::vector<HoldInterval> out;
  bool stepped = false;
  {
    std::lock_guard hold(lock_);
    stepped = followClock();
    out = intervals_;
  }
  if (stepped) save();
  return out;
}

std::optional<std::string> HoldTimeline::lastSaveError() const {
  std::lock_guard hold(lock_);
  return saveError_;
}

bool HoldTimeline::save() const {
  std::lock_guard writing(saving_);
  std::string text, stepped;
  bool anyStep = false;
  {
    std::lock_guard hold(lock_);
    std::vector<HoldInterval> now, before;
    for (const auto& i : intervals_) (i.beforeStep ? before : now).push_back(i);
    text = format(now);
    anyStep = reach_.has_value();
    if (anyStep)
      stepped = "reach " + secondsText(*reach_) + (seen_ ? " " + secondsText(*seen_) : std::string()) + "\n" +
                format(before);
  }
  std::optional<std::string> error;
  try {
    if (!save_ || !save_(text)) error = "the store did not take it";
    else if (anyStep && saveStepped_ && !saveStepped_(stepped)) error = "the store did not take the holds before a clock step";
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "an unknown error";
  }
  if (error)
    Trace::log("capture", [&] { return "the holds timeline could not be stored (" + *error + ") — it holds in memory"; });
  std::lock_guard hold(lock_);
  saveError_ = error;
  return !error;
}

double HoldTimeline::lineTime(std::optional<double> stamp, std::optional<double> seenAfter, double seenAt) {
  if (!stamp || !std::isfinite(*stamp)) return seenAt;
  if (*stamp > seenAt + stampSlackSeconds) return seenAt;
  if (seenAfter && *stamp < *seenAfter - stampSlackSeconds) return seenAt;
  return *stamp;
}

}  // namespace quorvan::engine
