#include "QuorvanWire/ContractRepliesText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "QuorvanFoundations/Regex.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::wire::replytext {

namespace {

using engine::WallClock::calendarDaysBetween;
using engine::WallClock::dayString;
using engine::WallClock::hhmm;

constexpr std::string_view kEllipsis = "\u2026";

UChar32 firstScalar(std::string_view text, std::size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = static_cast<int32_t>(at), n = static_cast<int32_t>(text.size());
  UChar32 c;
  U8_NEXT(p, i, n, c);
  return c;
}

bool isLineBreak(UChar32 c) { return c >= 0 && text::isLineBreak(static_cast<char32_t>(c)); }

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string plural(std::int64_t n, std::string_view unit, bool singular) {
  std::string out = std::to_string(n);
  out += ' ';
  out += unit;
  if (!singular) out += 's';
  out += " ago";
  return out;
}

}  // namespace

// ---- memory cards ------------------------------------------------------------------

std::string attendedDuration(std::int64_t s) {
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  std::int64_t rest = s % 3600;
  if (rest < 60) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 3600) + "h " + std::to_string(rest / 60) + "m";
}

std::string stamp(Instant t) { return dayString(t) + " " + hhmm(t); }

std::string chapterWhen(Instant start, Instant end) { return stamp(start) + "\u2013" + hhmm(end); }

std::string memoryListWhen(Instant written, std::optional<Instant> edited) {
  return edited ? "edited " + dayString(*edited) : dayString(written);
}

std::string memoryGrabWhen(Instant written, std::optional<Instant> edited) {
  std::string out = stamp(written);
  if (edited) out += " \u00b7 edited " + stamp(*edited);
  return out;
}

std::string signalWhy(const std::vector<std::string>& signals) {
  std::vector<std::string_view> top;
  for (std::size_t i = 0; i < signals.size() && i < 3; ++i) top.push_back(signals[i]);
  return join(top, " \u00b7 ");
}

std::string excerptLines(std::string_view excerpt) {
  std::vector<std::string_view> lines;
  const auto* p = reinterpret_cast<const uint8_t*>(excerpt.data());
  int32_t i = 0, n = static_cast<int32_t>(excerpt.size());
  int32_t start = 0;
  auto flush = [&](int32_t end) {
    std::string_view line = text::trimmed(excerpt.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
  };
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (isLineBreak(c)) {
      flush(at);
      start = i;
    }
  }
  flush(n);
  return join(lines, " \u00b7 ");
}

std::string firstWords(std::string_view text, std::size_t count) {
  auto all = text::words(text);
  bool cut = all.size() > count;
  if (cut) all.resize(count);
  std::string out = join(all, " ");
  if (cut) out += kEllipsis;
  return out;
}

std::string memoryExcerpt(std::string_view text, const std::vector<std::string>& terms) {
  std::vector<std::string> lowered;
  for (const auto& t : terms) {
    std::string l = text::lower(text::trimmed(t));
    if (!l.empty()) lowered.push_back(std::move(l));  // an empty term would match every word
  }
  auto all = text::words(text);
  std::optional<std::size_t> hit;
  for (std::size_t i = 0; i < all.size() && !hit; ++i) {
    std::string w = text::lower(all[i]);
    for (const auto& t : lowered)
      if (w.find(t) != std::string::npos) {
        hit = i;
        break;
      }
  }
  if (!hit) return std::string(exactWords);
  std::size_t start = *hit < 3 ? 0 : *hit - 3;
  std::size_t end = std::min(all.size(), start + 8);
  std::string out;
  if (start > 0) out += kEllipsis;
  out += join(std::vector<std::string_view>(all.begin() + static_cast<std::ptrdiff_t>(start),
                                            all.begin() + static_cast<std::ptrdiff_t>(end)),
              " ");
  if (end < all.size()) out += kEllipsis;
  out += " \u00b7 ";
  out += exactWords;
  return out;
}

CappedText capMomentText(std::string_view text, bool full) {
  if (full) return {std::string(text), 0};
  auto bounds = text::graphemeBounds(text);
  std::size_t count = bounds.size() - 1;
  if (count <= momentTextCap) return {std::string(text), 0};
  // The last line break among the first characters; the text is kept up to just
  // before it. A CR LF pair is one character and counts as a break.
  std::size_t kept = momentTextCap;
  for (std::size_t k = momentTextCap; k-- > 0;) {
    if (isLineBreak(firstScalar(text, bounds[k]))) {
      kept = k;
      break;
    }
  }
  return {std::string(text.substr(0, bounds[kept])), static_cast<std::int64_t>(count - kept)};
}

std::string cutWithEllipsis(std::string_view text, std::size_t characters) {
  auto bounds = text::graphemeBounds(text);
  if (bounds.size() - 1 <= characters) return std::string(text);
  std::string out(text.substr(0, bounds[characters]));
  out += kEllipsis;
  return out;
}

std::string tailAsk(std::string_view ask) { return "User: " + cutWithEllipsis(ask, 300); }
std::string tailAnswer(std::string_view answer) { return "Assistant: " + cutWithEllipsis(answer, 600); }

// ---- primer answers ------------------------------------------------------------------

std::string whenRelative(Instant t, Instant now) {
  double elapsed = now.seconds - t.seconds;
  if (elapsed < 60) return "just now";
  std::int64_t days = calendarDaysBetween(t, now);
  if (days == 1) return "yesterday";
  if (days >= 2 && days <= 6) return std::to_string(days) + " days ago";
  if (days >= 7) return plural(days / 7, "week", days <= 13);
  auto minutes = static_cast<std::int64_t>(std::floor(elapsed / 60));
  if (minutes <= 59) return plural(minutes, "minute", minutes == 1);
  auto hours = static_cast<std::int64_t>(std::floor(elapsed / 3600));
  return plural(hours, "hour", hours == 1);
}

std::string primeMemoryWhen(Instant written, std::optional<Instant> edited) {
  return edited ? "edited " + stamp(*edited) : stamp(written);
}

std::vector<std::string> meetingSpeakers(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& raw : names) {
    std::string name(text::trimmed(raw));
    if (name.empty() || std::find(out.begin(), out.end(), name) != out.end()) continue;
    out.push_back(std::move(name));
  }
  return out;
}

std::string primeMemoryChapter(std::string_view memoryType, std::string_view writer) {
  std::string out = "[";
  out += memoryType;
  out += "] by ";
  out += writer;
  return out;
}

std::string signalEvidence(const std::vector<std::string>& reasons, std::optional<std::int64_t> entityAttendedSeconds) {
  std::vector<std::string> phrases;
  for (const auto& r : reasons) {
    if (r == "exact words" || r == "text")
      phrases.emplace_back("the screen wording matched");
    else if (r == "dwell") {
      if (entityAttendedSeconds && *entityAttendedSeconds >= 60)
        phrases.push_back("the user spent " + std::to_string(*entityAttendedSeconds / 60) + " min here");
      else
        phrases.emplace_back("the user was focused here");
    } else if (r == "recency")
      phrases.emplace_back("the user was active recently");
    else if (r == "gravity")
      phrases.emplace_back("a place the user keeps returning to");
    else if (r == "linkage")
      phrases.emplace_back("linked to what the user asked about");
    else if (r == "transition")
      phrases.emplace_back("part of the user's same work session");
  }
  if (phrases.empty()) return std::string(screenHistoryEvidence);
  return join(std::vector<std::string_view>(phrases.begin(), phrases.end()), ", ");
}

std::string memoryEvidence(std::string_view why) {
  return "a memory the user's AI saved \u2014 why: " + firstWords(why, 20);
}

// ---- transcripts and screen images ------------------------------------------------------

std::string noTranscriptFor(std::string_view id) { return "no transcript for " + std::string(id); }

std::string transcriptSpeaker(const std::optional<std::string>& stored, std::optional<std::int64_t> bucketNumber,
                              bool microphone) {
  if (stored) return *stored;
  if (bucketNumber) return farSpeaker(*bucketNumber);
  if (microphone) return std::string(speakerYou);
  return std::string(speakerUnknown);
}

std::string titleSource(bool byModel) { return byModel ? "model-generated" : "derived-generated"; }

std::string farSpeaker(std::int64_t n) { return "Speaker " + std::to_string(n); }

std::string recordingNote(Instant frameAt, Instant momentAt) {
  char distance[64];
  std::snprintf(distance, sizeof distance, "%.1f", std::fabs(frameAt.seconds - momentAt.seconds));
  return "This is the meeting recording's whole display at " + engine::WallClock::hhmmss(frameAt) + ", " + distance +
         " s from this moment; the window handle does not apply.";
}

std::string noPictureNote(std::int64_t moment, std::string_view handle, std::string_view reason,
                          std::int64_t grabMoment) {
  return "No picture for moment " + std::to_string(moment) + " (" + std::string(handle) + "): " + std::string(reason) +
         ". Read its words with grab " + std::to_string(grabMoment) + ".";
}

std::string noMomentNote(std::int64_t moment) { return "no moment " + std::to_string(moment); }

std::string noWindowNote(std::int64_t moment, std::string_view handle) {
  return "moment " + std::to_string(moment) + " has no window " + std::string(handle) + "; moment_get " +
         std::to_string(moment) + " lists its windows";
}

std::string windowHandle(std::size_t place) { return "w" + std::to_string(place); }

std::optional<std::size_t> windowPlace(std::string_view handle, std::size_t windowCount) {
  if (handle.size() < 2 || handle.size() > 20 || handle[0] != 'w') return std::nullopt;
  std::size_t place = 0;
  for (char c : handle.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    place = place * 10 + static_cast<std::size_t>(c - '0');
    if (place > windowCount) return std::nullopt;  // also keeps the sum from overflowing
  }
  if (place == 0) return std::nullopt;
  return place;
}

// ---- shortcut injections ----------------------------------------------------------------

std::optional<std::string> foldShortcutName(std::string_view name) {
  std::string visible;
  std::string_view t = text::trimmed(name);
  const auto* p = reinterpret_cast<const uint8_t*>(t.data());
  int32_t i = 0, n = static_cast<int32_t>(t.size());
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0 && u_charType(c) == U_FORMAT_CHAR) continue;
    visible.append(t.substr(at, i - at));
  }
  std::string folded = text::lower(visible);
  if (!folded.empty() && folded[0] == '\\') folded.erase(0, 1);
  if (folded.empty()) return std::nullopt;
  return folded;
}

std::string oneLine(std::string_view title) {
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(title.data());
  int32_t i = 0, n = static_cast<int32_t>(title.size());
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else if (c >= 0 && u_charType(c) == U_CONTROL_CHAR) {
      continue;
    } else {
      out.append(title.substr(at, i - at));
    }
  }
  return std::string(text::trimmed(out));
}

// ---- rules walk and session offers --------------------------------------------------------

std::string sessionRef(std::string_view harness, std::string_view sessionId) {
  std::string tool = harness == "claude-code" ? std::string("claude") : std::string(harness);
  return "artifact:" + tool + "/" + std::string(sessionId);
}

std::string onboardingInstruction(std::string_view runbooksRoot) {
  return "Greet the user in one warm line, then follow " + std::string(runbooksRoot) +
         "/setup.md step by step without saying you are reading it.";
}

std::string offerWhen(Instant lastSeen, Instant now) {
  std::int64_t days = calendarDaysBetween(lastSeen, now);
  if (days == 0) return "today " + hhmm(lastSeen);
  if (days == 1) return "yesterday " + hhmm(lastSeen);
  return engine::WallClock::weekday(lastSeen) + " " + hhmm(lastSeen);
}

std::string offerLength(Instant created, Instant lastSeen) {
  double span = lastSeen.seconds - created.seconds;
  if (!(span > 0)) return "0m";
  auto minutes = static_cast<std::int64_t>(std::floor(span / 60));
  if (minutes < 60) return std::to_string(minutes) + "m";
  return std::to_string(minutes / 60) + "h " + std::to_string(minutes % 60) + "m";
}

// ---- mods board and scope board -------------------------------------------------------------

std::string gapText(std::int64_t seconds) {
  // A gap of nothing reads "0s" rather than "0d": every unit divides zero.
  if (seconds > 0) {
    if (seconds % 86400 == 0) return std::to_string(seconds / 86400) + "d";
    if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
    if (seconds % 60 == 0) return std::to_string(seconds / 60) + "m";
  }
  return std::to_string(seconds) + "s";
}

std::string cronTrigger(std::string_view expression) { return "cron " + std::string(expression); }

std::string eventTrigger(std::string_view event, std::int64_t minGapSeconds) {
  return "on " + std::string(event) + ", min-gap " + gapText(minGapSeconds);
}

std::string truncateReport(std::string_view report) {
  auto bounds = text::graphemeBounds(report);
  if (bounds.size() - 1 <= reportCap) return std::string(report);
  std::string out(report.substr(0, bounds[reportCap]));
  out += reportTruncated;
  return out;
}

std::int64_t runLimit(std::optional<std::int64_t> limit) {
  if (!limit) return 60;
  return std::clamp<std::int64_t>(*limit, 1, 500);
}

std::string modBoardLedgerUnreadable(std::string_view error) {
  return "mod_board: the run ledger could not be read: " + std::string(error);
}

std::string modRunUnknown(std::int64_t run) {
  return "mod_run_report: the run ledger holds no run " + std::to_string(run) +
         " \u2014 it was never banked, or it went with the older runs";
}

std::string modRunReportNotKept(std::int64_t run) {
  return "mod_run_report: run " + std::to_string(run) +
         " keeps no report \u2014 it gave none, or its report went with the older reports";
}

std::string modRunReportUnreadable(std::int64_t run, std::string_view why) {
  return "mod_run_report: the report of run " + std::to_string(run) + " could not be read (" + std::string(why) +
         "); it is counted in health";
}

std::string modRunLedgerUnreadable(std::string_view error) {
  return "mod_run_report: the run ledger could not be read: " + std::string(error);
}

std::string scopeBoardFailed(std::string_view error) { return "scope_board failed: " + std::string(error); }

// ---- text browse ------------------------------------------------------------------------------

std::string browseTitle(std::string_view title, std::string_view text, Instant at) {
  if (!title.empty()) return std::string(title);
  if (!text.empty()) return std::string(text);
  return stamp(at);
}

std::optional<std::string> browseAbstract(std::string_view cleanText) {
  std::string_view head = text::trimmed(cleanText);
  if (head.empty()) return std::nullopt;
  auto bounds = text::graphemeBounds(head);
  if (bounds.size() - 1 > abstractCap) head = head.substr(0, bounds[abstractCap]);
  return std::string(head);
}

// ---- day reports ------------------------------------------------------------------------------

std::string chapterHeadline(std::string_view title, std::string_view subjectLabel, bool isMeeting) {
  std::string headline;
  if (!text::trimmed(title).empty())
    headline = title;
  else if (!subjectLabel.empty())
    headline = subjectLabel;
  else
    headline = "(untitled)";
  if (isMeeting) {
    static const engine::Regex meetingWord("\\b(meeting|huddle|call)\\b", {.caseInsensitive = true});
    if (!meetingWord.contains(headline)) headline += " (meeting)";
  }
  return headline;
}

std::string unrecognizedDay(std::string_view day) {
  return "unrecognized day '" + std::string(day) + "' \u2014 use YYYY-MM-DD, today, or yesterday";
}

std::string badSpan(std::string_view from, std::string_view to) {
  return "bad span " + std::string(from) + "\u2026" + std::string(to) +
         " \u2014 from must not follow to, and a span is at most a year";
}

std::string readFailed(std::string_view error) { return "read failed: " + std::string(error); }

}  // namespace quorvan::wire::replytext
