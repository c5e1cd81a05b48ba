#include "QuorvanEngine/Transcripts/PausedAgentLines.h"

#include <mutex>
#include <sstream>

#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/WallClock.h"

namespace quorvan::engine {

namespace {

struct Tally {
  std::mutex lock;  // guards every field
  PausedAgentLines::Day day;
  std::function<void(const std::string&)> save;
  std::function<std::string()> today;
};

Tally& tally() {
  static Tally t;
  return t;
}

// The day's counts, a new day started when the date moved on. Under the lock.
PausedAgentLines::Day& current(Tally& t) {
  const std::string now = t.today ? t.today() : PausedAgentLines::localDay();
  if (t.day.day != now) t.day = {now, {}};
  return t.day;
}

constexpr std::array<ChosenHold, 3> holds = {ChosenHold::pause, ChosenHold::terms, ChosenHold::quit};

}  // namespace

std::string PausedAgentLines::localDay() { return WallClock::dayString(WallClock::now()); }

std::string_view PausedAgentLines::during(ChosenHold source) {
  switch (source) {
    case ChosenHold::pause:
      return " while paused";
    case ChosenHold::terms:
      return " while the terms were not agreed";
    case ChosenHold::quit:
      return " while Quorvan was quit";
  }
  return " while paused";
}

std::optional<PausedAgentLines::Day> PausedAgentLines::parse(const std::string& stored) {
  std::istringstream in(stored);
  Day out;
  if (!(in >> out.day) || out.day.size() != 10) return std::nullopt;
  std::string field;
  while (in >> field) {
    const auto eq = field.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const auto source = HoldTimeline::fromWord(std::string_view(field).substr(0, eq));
    const std::string n = field.substr(eq + 1);
    if (!source || n.empty() || n.find_first_not_of("0123456789") != std::string::npos || n.size() > 15)
      return std::nullopt;
    out.lines[static_cast<std::size_t>(*source)] = std::stoll(n);
  }
  return out;
}

std::string PausedAgentLines::format(const Day& day) {
  std::string out = day.day;
  for (auto s : holds) out += " " + std::string(HoldTimeline::word(s)) + "=" + std::to_string(day.of(s));
  return out;
}

void PausedAgentLines::keepIn(const std::optional<std::string>& stored, std::function<void(const std::string&)> save,
                              std::function<std::string()> today) {
  auto& t = tally();
  std::lock_guard hold(t.lock);
  t.save = std::move(save);
  t.today = std::move(today);
  const auto read = stored ? parse(*stored) : std::nullopt;
  if (stored && !stored->empty() && !read)
    Trace::log("transcript", [&] { return "the stored count of agent lines kept out could not be read — from 0"; });
  t.day = read ? *read : Day{};
  current(t);
}

void PausedAgentLines::passedOver(std::int64_t lines, const std::string& who, ChosenHold source) {
  if (lines <= 0) return;
  auto& t = tally();
  std::string text;
  std::function<void(const std::string&)> save;
  {
    std::lock_guard hold(t.lock);
    auto& day = current(t);
    day.lines[static_cast<std::size_t>(source)] += lines;
    text = format(day);
    save = t.save;
  }
  Trace::log("transcript", [&] {
    return "held by the user: " + std::to_string(lines) + " line(s) of " + who + " written" +
           std::string(during(source)) + " passed over — not kept";
  });
  if (!save) return;
  try {
    save(text);
  } catch (const std::exception& e) {
    Trace::log("transcript", [&] { return std::string("the count of agent lines kept out was not stored: ") + e.what(); });
  }
}

PausedAgentLines::Day PausedAgentLines::today() {
  auto& t = tally();
  std::lock_guard hold(t.lock);
  return current(t);
}

std::int64_t PausedAgentLines::count() { return today().total(); }

std::int64_t PausedAgentLines::count(ChosenHold source) { return today().of(source); }

std::string PausedAgentLines::sentence() {
  const auto day = today();
  std::string out;
  for (auto s : holds) {
    const auto n = day.of(s);
    if (n <= 0) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += std::to_string(n) + (n == 1 ? " agent line written" : " agent lines written") + std::string(during(s)) +
           (n == 1 ? " was not kept today" : " were not kept today");
  }
  return out;
}

void PausedAgentLines::forget() {
  auto& t = tally();
  std::lock_guard hold(t.lock);
  t.day = {};
  t.save = {};
  t.today = {};
}

}  // namespace quorvan::engine
