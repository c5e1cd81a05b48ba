// The finished texts that reply records carry: times, durations, joined lists,
// cut texts and the fixed sentences of the gateway's answers.
//
// The daemon does all formatting so that every client shows the same words; these
// helpers are the one place those words are made. Times are local (WallClock: the
// system's current zone, en_US_POSIX). "Characters" are user-perceived characters
// (grapheme clusters), never bytes. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanFoundations/Instant.h"

namespace quorvan::wire::replytext {

using engine::Instant;

// ---- memory cards ------------------------------------------------------------------

inline constexpr std::string_view untitledScene = "(untitled scene)";
inline constexpr std::string_view exactWords = "exact words";
inline constexpr std::string_view noAnswerYet = "(no answer yet)";
// Moment bodies keep at most this many characters unless the whole text is asked for.
inline constexpr std::size_t momentTextCap = 16000;

// A chapter's attended time: "45s", "12m", "2h" (less than a minute over the hour),
// "1h 5m".
std::string attendedDuration(std::int64_t seconds);
// "yyyy-MM-dd HH:mm" of the local time.
std::string stamp(Instant t);
// A chapter's time: "yyyy-MM-dd HH:mm–HH:mm" (an en dash before the end's clock).
std::string chapterWhen(Instant start, Instant end);
// A memory in lists: its day, or "edited " and the day of its last edit.
std::string memoryListWhen(Instant written, std::optional<Instant> edited);
// A memory from grab: its time, then " · edited " and the time of the last edit.
std::string memoryGrabWhen(Instant written, std::optional<Instant> edited);
// The strongest ranking signals of a card (at most three) joined with " · ".
std::string signalWhy(const std::vector<std::string>& signals);
// The non-empty lines of an excerpt, trimmed, joined with " · ".
std::string excerptLines(std::string_view excerpt);
// The first `count` words joined by single spaces, with "…" when words were cut.
std::string firstWords(std::string_view text, std::size_t count);
// A memory card's excerpt for recall and grep: eight words around the first word
// that contains a query term, then " · exact words"; only "exact words" without one.
std::string memoryExcerpt(std::string_view text, const std::vector<std::string>& terms);

struct CappedText {
  std::string text;
  std::int64_t hidden = 0;  // characters left out
  friend bool operator==(const CappedText&, const CappedText&) = default;
};
// A moment's words as grab shows them: whole when `full` or within the cap; else the
// first 16000 characters cut back to just before their last line break (all of them
// when there is none).
CappedText capMomentText(std::string_view text, bool full);
// The first `characters` characters, with "…" added when the text was longer.
std::string cutWithEllipsis(std::string_view text, std::size_t characters);
// The tail lines of a session body: the ask cut to 300 characters, the answer to 600.
std::string tailAsk(std::string_view ask);
std::string tailAnswer(std::string_view answer);

// ---- primer answers ------------------------------------------------------------------

inline constexpr std::string_view recently = "recently";
inline constexpr std::string_view screenHistoryEvidence = "surfaced from the user's screen history";

// "just now", "12 minutes ago", "1 hour ago", "yesterday", "3 days ago",
// "1 week ago", "2 weeks ago": instant t told relative to the answer time `now`.
std::string whenRelative(Instant t, Instant now);
// A memory's prime-card time: when written, or "edited " and the last edit's time.
std::string primeMemoryWhen(Instant written, std::optional<Instant> edited);
// A just-ended meeting's speakers: trimmed, empty names dropped, each once, in the
// order first seen.
std::vector<std::string> meetingSpeakers(const std::vector<std::string>& names);
// "[<type>] by <writer>".
std::string primeMemoryChapter(std::string_view memoryType, std::string_view writer);
// The ranked card's signal names in plain words, joined with ", ". A "dwell" of an
// entity with at least 60 attended seconds tells the minutes. Unknown names are
// skipped; with no phrase at all, the screen-history sentence.
std::string signalEvidence(const std::vector<std::string>& reasons,
                           std::optional<std::int64_t> entityAttendedSeconds = std::nullopt);
// "a memory the user's AI saved — why: " and the first 20 words of the reason.
std::string memoryEvidence(std::string_view why);

// ---- transcripts and screen images ------------------------------------------------------

inline constexpr std::string_view speakerYou = "You";
inline constexpr std::string_view speakerUnknown = "Unknown";
inline constexpr std::string_view reasonReelOff = "meeting screenshots are off";
inline constexpr std::string_view reasonTranscript = "it is an AI transcript";
inline constexpr std::string_view reasonNoFrame = "no frame was banked";

std::string noTranscriptFor(std::string_view id);
// Who spoke a transcript line: the stored name; else "Speaker <n>" for the n-th
// far-end voice bucket; else "You" for the microphone stream; else "Unknown".
std::string transcriptSpeaker(const std::optional<std::string>& stored, std::optional<std::int64_t> bucketNumber,
                              bool microphone);
// "model-generated" or "derived-generated".
std::string titleSource(bool byModel);
// "Speaker <n>" of the n-th far-end voice bucket (from 1).
std::string farSpeaker(std::int64_t n);
// The note of a meeting recording's frame shown for a moment.
std::string recordingNote(Instant frameAt, Instant momentAt);
std::string noPictureNote(std::int64_t moment, std::string_view handle, std::string_view reason,
                          std::int64_t grabMoment);
std::string noMomentNote(std::int64_t moment);
std::string noWindowNote(std::int64_t moment, std::string_view handle);
// The window handle of the k-th window recorded at a moment (from 1): "w<k>".
std::string windowHandle(std::size_t place);
// The place a handle names among `windowCount` windows: "w" and digits from 1 to the
// count. "w0", a place beyond the count or any other text names none.
std::optional<std::size_t> windowPlace(std::string_view handle, std::size_t windowCount);

// ---- shortcut injections ----------------------------------------------------------------

// A shortcut name as it is compared: trimmed, invisible formatting characters
// removed, lower-cased, one leading backslash dropped; absent when nothing is left.
std::optional<std::string> foldShortcutName(std::string_view name);
// A title folded onto one line: tab, line feed and carriage return become spaces,
// other control characters are dropped, runs of spaces collapse, ends are trimmed.
std::string oneLine(std::string_view title);

// ---- rules walk and session offers --------------------------------------------------------

// The reference of an agent session: "artifact:" + tool + "/" + id, where the tool is
// "claude" for the harness "claude-code" and the harness name otherwise.
std::string sessionRef(std::string_view harness, std::string_view sessionId);

std::string onboardingInstruction(std::string_view runbooksRoot);
// When a session was last seen: "today HH:mm", "yesterday HH:mm" or "Tue HH:mm".
std::string offerWhen(Instant lastSeen, Instant now);
// How long a session ran: "59m", "1h 5m"; "0m" for a negative span.
std::string offerLength(Instant created, Instant lastSeen);

// ---- mods board and scope board -------------------------------------------------------------

inline constexpr std::string_view inConversation = "in-conversation";
inline constexpr std::string_view reportTruncated = "\n\n\u2026[report truncated by Quorvan]";
inline constexpr std::size_t reportCap = 16384;

// A minimum gap in the largest of d, h, m that divides it exactly, else in s.
std::string gapText(std::int64_t seconds);
std::string cronTrigger(std::string_view expression);
std::string eventTrigger(std::string_view event, std::int64_t minGapSeconds);
// A run report cut to 16384 characters and marked; shorter reports stay whole.
std::string truncateReport(std::string_view report);
// How many ledger rows a board shows: the request's limit within 1...500, else 60.
std::int64_t runLimit(std::optional<std::int64_t> limit);
std::string modBoardLedgerUnreadable(std::string_view error);
// What "mod_run_report" answers in place of a report: a number the ledger holds no run
// under (never banked, or gone with the older runs), a run whose report is not kept, a
// stored report that cannot be read as words, and a ledger that cannot be read.
std::string modRunUnknown(std::int64_t run);
std::string modRunReportNotKept(std::int64_t run);
std::string modRunReportUnreadable(std::int64_t run, std::string_view why);
std::string modRunLedgerUnreadable(std::string_view error);
std::string scopeBoardFailed(std::string_view error);

// ---- text browse ------------------------------------------------------------------------------

inline constexpr std::size_t abstractCap = 1200;

// A browse row's title: the title; when empty, the text; when that is empty too, the
// row's local time "yyyy-MM-dd HH:mm".
std::string browseTitle(std::string_view title, std::string_view text, Instant at);
// An agent-session row's abstract: the clean text trimmed of white space and line
// breaks, cut to its first 1200 characters; absent when nothing is left.
std::optional<std::string> browseAbstract(std::string_view cleanText);

// ---- day reports ------------------------------------------------------------------------------

// A chapter's headline: its title when it has one, else the label of its first
// subject, else "(untitled)"; a meeting chapter whose headline lacks the whole word
// meeting, huddle or call (any case) gets " (meeting)".
std::string chapterHeadline(std::string_view title, std::string_view subjectLabel, bool isMeeting);
std::string unrecognizedDay(std::string_view day);
std::string badSpan(std::string_view from, std::string_view to);
std::string readFailed(std::string_view error);

}  // namespace quorvan::wire::replytext
