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

HoldTimeline::HoldTimeline(Save save, std::function<double()> clock, std::function<double()> steady)
    : save_(std::move(save)), clock_(std::move(clock)), steady_(std::move(steady)) {}

void HoldTimeline::followClock() const {
  if (!steady_) return;
  const double wall = clock_();
  const double steady = steady_();
  for (auto& i : intervals_) {
    if (i.to) continue;
    auto& anchor = anchors_[static_cast<std::size_t>(i.source)];
    if (anchor) {
      const double step = (wall - anchor->wall) - (steady - anchor->steady);
      if (step <= -stepSeconds) {
        i.from += step;
        Trace::log("capture", [&] {
          return "the wall clock went back " + std::to_string(static_cast<long long>(-step)) + " s during a " +
                 std::string(word(i.source)) + " — the hold's start follows it";
        });
      }
    }
    anchor = Anchor{wall, steady};
  }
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

std::size_t HoldTimeline::restore(const std::optional<std::string>& stored) {
  std::size_t bad = 0;
  auto read = stored ? parse(*stored, &bad) : std::vector<HoldInterval>{};
  {
    std::lock_guard hold(lock_);
    intervals_ = std::move(read);
    anchors_ = {};  // an open hold read back is followed from the first look at it
  }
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
    for (const auto& i : intervals_)
      if (i.source == source && !i.to) return true;
    followClock();
    from = at ? *at : clock_();
    listener = listener_;
    intervals_.push_back({source, from, std::nullopt});
    if (steady_) anchors_[static_cast<std::size_t>(source)] = Anchor{clock_(), steady_()};
    // Forget what no late line can still be judged by.
    const double horizon = from - keptDays * 86400;
    std::erase_if(intervals_, [&](const HoldInterval& i) { return i.to && *i.to < horizon; });
    // The oldest ended ones go first: a hold still open is never forgotten, however
    // many came and went while it lasts.
    for (auto it = intervals_.begin(); intervals_.size() > keptIntervals && it != intervals_.end();)
      it = it->to ? intervals_.erase(it) : it + 1;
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
        anchors_[static_cast<std::size_t>(source)].reset();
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

std::optional<ChosenHold> HoldTimeline::holdAt(double at) const {
  std::lock_guard hold(lock_);
  followClock();
  std::optional<ChosenHold> found;
  for (const auto& i : intervals_)
    if (at >= i.from && (!i.to || at < *i.to))
      if (!found || static_cast<int>(i.source) < static_cast<int>(*found)) found = i.source;
  return found;
}

std::vector<HoldInterval> HoldTimeline::intervals() const {
  std::lock_guard hold(lock_);
  followClock();
  return intervals_;
}

std::optional<std::string> HoldTimeline::lastSaveError() const {
  std::lock_guard hold(lock_);
  return saveError_;
}

bool HoldTimeline::save() {
  std::lock_guard writing(saving_);
  std::string text;
  {
    std::lock_guard hold(lock_);
    text = format(intervals_);
  }
  std::optional<std::string> error;
  try {
    if (!save_ || !save_(text)) error = "the store did not take it";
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
