// The store as the oldest build that any migration step starts from left it: the tables
// in their old shapes (clean text still a full-text table with the abandoned vector
// index's triggers, meeting titles in `meeting_title` with no per-meeting index, sessions
// with `announced_at` and no prompt count, the home-grown term_* scoring tables, the
// `app_run` ledger, no clean-text birth mark and no migration ledger) and filled with
// rows that give every step work: sealed chapters with no stored dwell, `behaviour`
// and `app` memories, tickets with a prose status, a parroted mined title, a mod run
// whose start and end are no time, meetings with
// repeated lines and a line without a meeting key, session cards. Used by the era tests
// and the migration benchmark.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvan::testing {

struct EraSeed {
  std::int64_t moments = 60;          // screen moments, spread over ten days
  std::int64_t momentsPerChapter = 6;  // every chapter but the last is sealed
  std::int64_t meetings = 2;
  std::int64_t linesPerMeeting = 12;  // spoken lines, a quarter of them said twice
  std::int64_t keylessLines = 1;      // spoken lines banked with no meeting key, not served
  std::int64_t untitledTitles = 1;    // old title rows of wordless meetings that carry no title
  std::int64_t textTimes = 1;         // moments whose time an old build wrote as a date and time text
  std::int64_t latinTitles = 1;       // moments whose title an old build stored in Latin-1, not UTF-8
  std::int64_t wordEditTimes = 1;     // memories whose edit time an old build wrote as a word
  std::int64_t timelessRuns = 1;      // mod runs neither of whose ends is a time (the largest 64-bit number)
  // Rows per statement batch and commit: a large seed is written in several transactions.
  std::int64_t batch = 20000;

  std::int64_t chapters() const { return (moments + momentsPerChapter - 1) / momentsPerChapter; }
  std::int64_t sealedChapters() const { return chapters() - 1; }
  std::int64_t utterances() const { return meetings * (linesPerMeeting + linesPerMeeting / 4); }
};

// What the seed holds beyond the scaled rows: the memories and the words to look for.
struct EraFacts {
  static constexpr std::int64_t notes = 7;  // one each of note, behaviour, two tickets, app, word, plain
  static constexpr const char* noteWord = "quetzalcoatl";      // only in one memory's text
  static constexpr const char* lineWord = "amortization";      // only in the first meeting's lines
  static constexpr const char* screenWord = "flamegraph";      // only in moment 1's screen text
  static constexpr const char* firstMeeting = "meeting:zoom:1001";
  static constexpr const char* firstMeetingTitle = "Pricing review";
  static constexpr const char* sessionCard = "artifact:claude/aaaa1111";
  static constexpr const char* sessionCardName = "Fixing the login bug";
};

// Writes the oldest-era store at `path` (keyed when a passphrase is given); the file
// must not exist yet.
void makeOldestEraStore(const std::string& path, const std::optional<std::string>& passphrase, const EraSeed& seed);

// The screen text of moment `id` as the seed wrote it.
std::string seededScreenText(std::int64_t id);
// The title of moment `id` as the seed wrote it.
std::string seededTitle(std::int64_t id);

}  // namespace quorvan::testing
