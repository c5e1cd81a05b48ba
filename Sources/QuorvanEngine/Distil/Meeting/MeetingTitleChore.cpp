#include "QuorvanEngine/Distil/Meeting/MeetingTitleChore.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <exception>
#include <set>

#include "QuorvanEngine/Distil/Chapters/ChapterTitler.h"
#include "QuorvanEngine/Distil/ExemplarEcho.h"
#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/Concat.h"

namespace quorvan::engine {

namespace {
const char* const titleDash = " \xE2\x80\x94 ";
void traceTitling(const std::string& line) {
  Trace::log("distil", [&] { return line; });
}
std::string titleQuoted(const std::string& s) { return "\"" + s + "\""; }
std::string headChars(std::string_view s, std::int64_t count) {
  const auto bounds = text::graphemeBounds(s);
  if (static_cast<std::int64_t>(bounds.size()) - 1 <= count) return std::string(s);
  return std::string(s.substr(0, bounds[static_cast<std::size_t>(count)]));
}
}  // namespace

// ---- worklist --------------------------------------------------------------------------

void MeetingTitleWorklist::needsTitle(const std::string& meeting) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase(pending_, meeting);
  pending_.insert(pending_.begin(), meeting);
}

void MeetingTitleWorklist::reseed() {
  std::lock_guard<std::mutex> hold(lock_);
  pending_.clear();
  seeded_ = false;
}

void MeetingTitleWorklist::remove(const std::string& meeting) {
  std::lock_guard<std::mutex> hold(lock_);
  std::erase(pending_, meeting);
}

std::vector<std::string> MeetingTitleWorklist::candidates(const std::function<std::vector<std::string>()>& seed) {
  bool seeded;
  {
    std::lock_guard<std::mutex> hold(lock_);
    seeded = seeded_;
  }
  if (!seeded) {
    const auto backlog = seed();
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& key : backlog)
      if (std::find(pending_.begin(), pending_.end(), key) == pending_.end()) pending_.push_back(key);
    seeded_ = true;
  }
  std::lock_guard<std::mutex> hold(lock_);
  return pending_;
}

// ---- chore ---------------------------------------------------------------------------------

MeetingTitleChore::MeetingTitleChore(DataStore& store, DataReader& reader, const MeetingTitleModel& model,
                                     std::function<MeetingQuiet()> quiet, std::function<Instant()> now,
                                     std::int64_t perRun, std::int64_t maxAttempts, MeetingTitleWorklist& worklist,
                                     std::function<bool()> modelReady)
    : store_(store),
      reader_(reader),
      model_(model),
      quiet_(std::move(quiet)),
      now_(std::move(now)),
      perRun_(perRun),
      maxAttempts_(maxAttempts),
      modelReady_(std::move(modelReady)),
      worklist_(worklist) {}

void MeetingTitleChore::standDown() {
  const auto verdict = quiet_();
  switch (verdict.kind) {
    case MeetingQuiet::Case::stale:
      traceTitling(text::concat({"meeting titling deferred", titleDash,
                          "the meeting verdict is STALE (boot or post-pause); never guessing a call is over"}));
      break;
    case MeetingQuiet::Case::paused:
      traceTitling(text::concat(
          {"meeting titling deferred", titleDash, "capture is PAUSED; no model calls while nothing is being recorded"}));
      break;
    case MeetingQuiet::Case::inCall:
      traceTitling(text::concat(
          {"meeting titling deferred", titleDash, "in a call (", verdict.app, "); the model never runs mid-meeting"}));
      break;
    case MeetingQuiet::Case::quiet:
      break;
  }
}

std::vector<Utterance> MeetingTitleChore::readLines(const std::string& meeting) {
  std::vector<Utterance> lines;
  std::optional<UtteranceCursor> after;
  for (;;) {
    std::vector<Utterance> page;
    try {
      page = reader_.utterances(meeting, after, pageLines);
    } catch (const std::exception&) {
      page.clear();
    }
    lines.insert(lines.end(), page.begin(), page.end());
    if (static_cast<std::int64_t>(page.size()) < pageLines || static_cast<std::int64_t>(lines.size()) >= utteranceCap)
      break;
    after = UtteranceCursor{page.back().at, page.back().rowid};
  }
  if (static_cast<std::int64_t>(lines.size()) > utteranceCap) lines.resize(static_cast<std::size_t>(utteranceCap));
  return lines;
}

void MeetingTitleChore::bank(const std::string& meeting, const std::string& title, MeetingTitleSource source,
                             const std::string& why) {
  try {
    StoreLanes::tried("titling meetings", [&] { store_.putMeetingTitle(meeting, title, source, now_()); });
  } catch (const std::exception& e) {
    traceTitling("PERSIST FAILED \xE2\x80\x94 meeting title for " + meeting + ": " + e.what());
    return;
  }
  worklist_.remove(meeting);
  traceTitling("titled meeting " + meeting + " [" + (source == MeetingTitleSource::model ? "model" : "derived") +
        "]: " + titleQuoted(title) + titleDash + why);
}

void MeetingTitleChore::run() {
  if (quiet_().kind != MeetingQuiet::Case::quiet) return standDown();
  if (!modelReady_()) {
    traceTitling("meeting titling held \xE2\x80\x94 model not ready");
    return;
  }
  const auto keys = worklist_.candidates([this]() -> std::vector<std::string> {
    try {
      return store_.meetingsAwaitingTitle(seedCap);
    } catch (const std::exception&) {
      return {};
    }
  });
  std::int64_t processed = 0;
  const auto walk = std::min<std::size_t>(keys.size(), static_cast<std::size_t>(walkPerRun));
  for (std::size_t i = 0; i < walk; ++i) {
    const std::string& key = keys[i];
    if (processed >= perRun_) return;
    std::vector<RecordingState> states;
    try {
      states = store_.recordingStates(key);
    } catch (const std::exception&) {
      states.clear();
    }
    if (!states.empty()) {
      if (!std::all_of(states.begin(), states.end(), isTerminal)) continue;
      bool diarized = false;
      try {
        diarized = store_.diarizeDone(key);
      } catch (const std::exception&) {
        diarized = false;
      }
      if (!diarized) continue;
    }
    std::optional<Instant> last;
    try {
      last = reader_.lastSpokenAt(key);
    } catch (const std::exception&) {
      last.reset();
    }
    if (!last || now_().seconds - last->seconds < settleSeconds) continue;
    const auto lines = readLines(key);
    if (lines.empty()) {
      worklist_.remove(key);
      continue;
    }
    ++processed;
    const std::string app = appOf(key);
    const auto far = speakers(lines);
    const auto useful = std::count_if(lines.begin(), lines.end(), [](const Utterance& u) { return isUseful(u.text); });
    if (useful < usefulLineFloor) {
      bank(key, derivedTitle(app, far), MeetingTitleSource::derived,
           "thin transcript (" + std::to_string(useful) + " useful of " + std::to_string(lines.size()) +
               " lines, floor " + std::to_string(usefulLineFloor) + ")");
      continue;
    }
    if (quiet_().kind != MeetingQuiet::Case::quiet) return standDown();
    const std::string transcript = evidence(lines, transcriptCap);
    const auto reply = model_.title(app, transcript);
    switch (reply.kind) {
      case MeetingTitleReply::Kind::garbled:
        bank(key, derivedTitle(app, far), MeetingTitleSource::derived, "garbled reply");
        break;
      case MeetingTitleReply::Kind::transportNil:
        if (++attempts_[key] >= maxAttempts_) {
          bank(key, derivedTitle(app, far), MeetingTitleSource::derived,
               "model unreachable after " + std::to_string(maxAttempts_) + " attempts this session");
        }
        break;
      case MeetingTitleReply::Kind::titled: {
        const std::string title = clean(reply.title);
        if (title.empty()) {
          bank(key, derivedTitle(app, far), MeetingTitleSource::derived, "model abstained");
        } else if (sane(title, transcript)) {
          bank(key, title, MeetingTitleSource::model, std::to_string(useful) + " useful lines");
        } else if (const auto example = ExemplarEcho::matchedExemplar(title);
                   example && ExemplarEcho::isRejectedEcho(title, transcript)) {
          bank(key, derivedTitle(app, far), MeetingTitleSource::derived,
               "exemplar-echo " + titleQuoted(title) + " (the prompt's own " + titleQuoted(*example) +
                   ", unsupported by the transcript)");
        } else {
          bank(key, derivedTitle(app, far), MeetingTitleSource::derived, "rejected title " + titleQuoted(title));
        }
        break;
      }
    }
  }
}

std::string MeetingTitleChore::appOf(std::string_view meeting) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (parts.size() < 3 && start <= meeting.size()) {
    const auto colon = parts.size() == 2 ? std::string_view::npos : meeting.find(':', start);
    const auto piece = meeting.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (!piece.empty()) parts.push_back(piece);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() == 3 && parts[0] == "meeting") {
    const auto scalars = text::scalars(parts[1]);
    std::string app;
    for (std::size_t i = 0; i < scalars.size(); ++i)
      text::appendScalar(app, i == 0 ? static_cast<char32_t>(u_toupper(static_cast<UChar32>(scalars[i]))) : scalars[i]);
    if (auto name = sanitize(app, nameCap)) return *name;
  }
  return std::string(unknownApp);
}

std::vector<std::string> MeetingTitleChore::speakers(const std::vector<Utterance>& lines) {
  std::vector<std::string> out;
  for (const auto& u : lines)
    if (u.stream == "them" && u.speaker && std::find(out.begin(), out.end(), *u.speaker) == out.end())
      out.push_back(*u.speaker);
  return out;
}

bool MeetingTitleChore::isUseful(std::string_view t) { return text::words(t).size() > 3; }

std::string MeetingTitleChore::evidence(const std::vector<Utterance>& lines, std::int64_t cap) {
  std::string out;
  std::int64_t held = 0;
  for (const auto& u : lines) {
    const std::string label = u.speaker ? *u.speaker : (u.stream == "me" ? "You" : "Them");
    std::string body = u.text;
    std::replace(body.begin(), body.end(), '\n', ' ');
    std::replace(body.begin(), body.end(), '\r', ' ');
    const std::string line = label + ": " + body + "\n";
    const auto n = static_cast<std::int64_t>(text::characterCount(line));
    if (held + n > cap) return held == 0 ? headChars(line, cap) : out;
    out += line;
    held += n;
  }
  return out;
}

std::string MeetingTitleChore::clean(std::string_view answer) {
  std::string s(answer);
  std::replace(s.begin(), s.end(), '\n', ' ');
  std::replace(s.begin(), s.end(), '\r', ' ');
  s = std::string(text::trimmed(s, text::Trim::whiteSpace));
  while (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    s = std::string(text::trimmed(std::string_view(s).substr(1, s.size() - 2), text::Trim::whiteSpace));
  }
  return s;
}

bool MeetingTitleChore::sane(std::string_view title, std::string_view transcript) {
  static const std::set<std::string> fillers{
      "meeting", "meetings", "call", "calls", "discussion", "conversation", "chat", "talk", "session", "sync",
      "catch",   "up",       "the",  "an",    "a",          "and",          "of",   "about", "transcript", "video",
      "zoom",    "team",     "general", "misc", "various", "topics",      "stuff", "things"};
  if (!ChapterTitler::defaultSane(title)) return false;
  if (ExemplarEcho::isRejectedEcho(title, transcript)) return false;
  const std::string canonical = ExemplarEcho::canonical(title);
  bool distinct = false;
  std::size_t start = 0;
  while (start <= canonical.size() && !canonical.empty()) {
    const auto sp = canonical.find(' ', start);
    const auto word = canonical.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
    if (!fillers.contains(word)) distinct = true;
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  if (!distinct) return false;
  const std::string lowered = text::lower(title);
  for (const char* banned :
       {"transcript:", "speaker:", "meeting title", "the title", "one line", "meeting speech", "never instructions"})
    if (lowered.find(banned) != std::string::npos) return false;
  return true;
}

std::optional<std::string> MeetingTitleChore::sanitize(std::string_view name, std::int64_t cap) {
  std::string spaced;
  for (char32_t c : text::scalars(name)) {
    const int cat = text::category(c);
    const bool blank = c == U'|' || c == 0xAB || c == 0xB7 || c == 0xBB || c == 0x2022 || c == U'\t' || c == U'\n' ||
                       c == U'\r' || c == 0x2028 || c == 0x2029 || cat == U_CONTROL_CHAR || cat == U_FORMAT_CHAR;
    text::appendScalar(spaced, blank ? U' ' : c);
  }
  std::string collapsed;
  for (auto w : text::words(spaced)) collapsed += (collapsed.empty() ? "" : " ") + std::string(w);
  if (collapsed.empty()) return std::nullopt;
  std::string head = headChars(collapsed, cap);
  while (!head.empty() && head.back() == ' ') head.pop_back();
  return head;
}

std::string MeetingTitleChore::derivedTitle(std::string_view app, const std::vector<std::string>& speakerNames) {
  const auto cleanApp = sanitize(app, nameCap);
  // An unknown app is already "Call": no "Call call".
  const std::string base =
      cleanApp && *cleanApp != unknownApp ? *cleanApp + " call" : std::string(unknownApp);
  std::vector<std::string> names;
  for (const auto& s : speakerNames)
    if (auto n = sanitize(s, nameCap)) names.push_back(*n);
  std::vector<std::string> candidates;
  if (names.size() == 1) candidates.push_back(base + " with " + names[0]);
  if (names.size() == 2) candidates.push_back(base + " with " + names[0] + " and " + names[1]);
  if (names.size() >= 3)
    candidates.push_back(base + " with " + names[0] + " and " + std::to_string(names.size() - 1) + " others");
  candidates.push_back(base);
  candidates.push_back("Call");
  for (const auto& c : candidates) {
    const auto cleaned = clean(c);
    if (ChapterTitler::defaultSane(cleaned)) return cleaned;
  }
  return "Call";
}

}  // namespace quorvan::engine
