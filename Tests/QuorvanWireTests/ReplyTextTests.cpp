// The finished texts of replies: exact words, cut points and local times.
#include <gtest/gtest.h>

#include "QuorvanFoundations/SystemTimeZone.h"
#include "QuorvanWire/ContractRepliesText.h"

namespace quorvan::wire::replytext {
namespace {

using engine::Instant;

// 2024-05-01 (a Wednesday) 10:00:00 in Europe/Berlin (UTC+2 in May).
constexpr double kWed10 = 1714550400;
constexpr double kHour = 3600, kDay = 86400;

class ReplyText : public ::testing::Test {
 protected:
  engine::SystemTimeZone::ScopedOverride zone_{"Europe/Berlin"};
};

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(ReplyText, AttendedDuration) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0s"}, {45, "45s"}, {59, "59s"}, {60, "1m"}, {754, "12m"}, {3599, "59m"},
      {3600, "1h"}, {3659, "1h"}, {3660, "1h 1m"}, {3900, "1h 5m"}, {7230, "2h"}, {90000, "25h"}};
  for (const auto& [s, expected] : cases) EXPECT_EQ(attendedDuration(s), expected) << s;
}

TEST_F(ReplyText, LocalTimesOfCards) {
  Instant at(kWed10 + 5 * 60);
  EXPECT_EQ(stamp(at), "2024-05-01 10:05");
  EXPECT_EQ(chapterWhen(at, Instant(kWed10 + 2 * kHour)), "2024-05-01 10:05\u201312:00");
  EXPECT_EQ(memoryListWhen(at, std::nullopt), "2024-05-01");
  EXPECT_EQ(memoryListWhen(at, Instant(kWed10 + kDay)), "edited 2024-05-02");
  EXPECT_EQ(memoryGrabWhen(at, std::nullopt), "2024-05-01 10:05");
  EXPECT_EQ(memoryGrabWhen(at, Instant(kWed10 + kDay)), "2024-05-01 10:05 \u00b7 edited 2024-05-02 10:00");
  EXPECT_EQ(primeMemoryWhen(at, std::nullopt), "2024-05-01 10:05");
  EXPECT_EQ(primeMemoryWhen(at, Instant(kWed10 + kDay)), "edited 2024-05-02 10:00");
  // Local midnight, not UTC: 23:30 UTC on April 30 is already May 1 in Berlin.
  EXPECT_EQ(stamp(Instant(kWed10 - 8.5 * kHour)), "2024-05-01 01:30");
}

TEST_F(ReplyText, WhenRelative) {
  Instant now(kWed10 + 14 * kHour);  // Thursday 00:00 local
  struct Case {
    double before;
    const char* expected;
  };
  Instant noon(kWed10 + 2 * kHour);  // Wednesday 12:00
  const Case sameDay[] = {
      {0, "just now"},          {59, "just now"},         {60, "1 minute ago"},   {119, "1 minute ago"},
      {120, "2 minutes ago"},   {3599, "59 minutes ago"}, {3600, "1 hour ago"},   {7199, "1 hour ago"},
      {7200, "2 hours ago"},    {-30, "just now"},
  };
  for (const auto& c : sameDay) EXPECT_EQ(whenRelative(Instant(noon.seconds - c.before), noon), c.expected) << c.before;
  // One calendar day back is "yesterday" even when far fewer than 24 hours passed.
  EXPECT_EQ(whenRelative(Instant(now.seconds - 120), Instant(now.seconds + 60)), "yesterday");
  const std::pair<int, const char*> days[] = {{1, "yesterday"}, {2, "2 days ago"},   {6, "6 days ago"},
                                              {7, "1 week ago"}, {13, "1 week ago"}, {14, "2 weeks ago"},
                                              {20, "2 weeks ago"}, {21, "3 weeks ago"}};
  for (const auto& [d, expected] : days) EXPECT_EQ(whenRelative(Instant(noon.seconds - d * kDay), noon), expected) << d;
}

TEST_F(ReplyText, EvidenceAndWhy) {
  struct Case {
    std::vector<std::string> reasons;
    std::optional<std::int64_t> attended;
    const char* expected;
  };
  const Case cases[] = {
      {{"dwell"}, std::nullopt, "the user was focused here"},
      {{"dwell"}, 59, "the user was focused here"},
      {{"dwell"}, 150, "the user spent 2 min here"},
      {{"text", "recency"}, std::nullopt, "the screen wording matched, the user was active recently"},
      {{"exact words", "mystery", "gravity", "linkage", "transition"}, std::nullopt,
       "the screen wording matched, a place the user keeps returning to, linked to what the user asked about, part "
       "of the user's same work session"},
      {{"mystery"}, std::nullopt, "surfaced from the user's screen history"},
      {{}, std::nullopt, "surfaced from the user's screen history"},
  };
  for (const auto& c : cases) EXPECT_EQ(signalEvidence(c.reasons, c.attended), c.expected);
  EXPECT_EQ(signalWhy({"text", "dwell", "recency", "gravity"}), "text \u00b7 dwell \u00b7 recency");
  EXPECT_EQ(signalWhy({"exact words"}), "exact words");
  EXPECT_EQ(memoryEvidence("keeps the  build\tgreen"), "a memory the user's AI saved \u2014 why: keeps the build green");
  std::string long_why = repeat("word ", 25);
  EXPECT_EQ(memoryEvidence(long_why), "a memory the user's AI saved \u2014 why: " + repeat("word ", 19) + "word\u2026");
  EXPECT_EQ(primeMemoryChapter("rule", "claude"), "[rule] by claude");
  EXPECT_EQ(meetingSpeakers({" Ann ", "", "Bo", "Ann", "  ", "Cy"}), (std::vector<std::string>{"Ann", "Bo", "Cy"}));
}

TEST_F(ReplyText, ExcerptsAndWords) {
  EXPECT_EQ(firstWords("a b c", 3), "a b c");
  EXPECT_EQ(firstWords("  a\n b   c d ", 3), "a b c\u2026");
  EXPECT_EQ(firstWords("", 3), "");
  EXPECT_EQ(excerptLines("first line\n\n  second  \r\n \nthird"), "first line \u00b7 second \u00b7 third");
  EXPECT_EQ(excerptLines(""), "");

  const std::string text = "w0 w1 w2 w3 w4 w5 w6 w7 Target w9 w10 w11 w12";
  EXPECT_EQ(memoryExcerpt(text, {"target"}), "\u2026w5 w6 w7 Target w9 w10 w11 w12 \u00b7 exact words");
  EXPECT_EQ(memoryExcerpt(text, {"W3"}), "w0 w1 w2 w3 w4 w5 w6 w7\u2026 \u00b7 exact words");
  EXPECT_EQ(memoryExcerpt("just two", {"two"}), "just two \u00b7 exact words");
  EXPECT_EQ(memoryExcerpt(text, {"absent"}), "exact words");
  EXPECT_EQ(memoryExcerpt(text, {"", "  "}), "exact words");
  // A word containing the term matches (lower-cased).
  EXPECT_EQ(memoryExcerpt("The BUILDING stands", {"build"}), "The BUILDING stands \u00b7 exact words");
}

TEST_F(ReplyText, MomentTextCap) {
  std::string exact(16000, 'a');
  EXPECT_EQ(capMomentText(exact, false), (CappedText{exact, 0}));
  std::string one_more(16001, 'a');
  auto capped = capMomentText(one_more, false);
  EXPECT_EQ(capped.text.size(), 16000u);
  EXPECT_EQ(capped.hidden, 1);
  EXPECT_EQ(capMomentText(one_more, true), (CappedText{one_more, 0}));

  // The last break inside the first 16000 characters stands at position 9000.
  std::string broken = std::string(9000, 'a') + "\n" + std::string(9000, 'b');
  capped = capMomentText(broken, false);
  EXPECT_EQ(capped.text, std::string(9000, 'a'));
  EXPECT_EQ(capped.hidden, 18001 - 9000);
  // U+2028 counts as a line break; a CR LF pair is one character.
  std::string sep = std::string(100, 'a') + "\u2028" + std::string(17000, 'b');
  EXPECT_EQ(capMomentText(sep, false).text, std::string(100, 'a'));
  std::string crlf = std::string(100, 'a') + "\r\n" + std::string(17000, 'b');
  capped = capMomentText(crlf, false);
  EXPECT_EQ(capped.text, std::string(100, 'a'));
  EXPECT_EQ(capped.hidden, 17001);

  // Characters are user-perceived: a family emoji of several code points counts once.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  std::string emoji = repeat(family, 16001);
  capped = capMomentText(emoji, false);
  EXPECT_EQ(capped.hidden, 1);
  EXPECT_EQ(capped.text, repeat(family, 16000));
}

TEST_F(ReplyText, TailCuts) {
  std::string ask300(300, 'q');
  EXPECT_EQ(tailAsk(ask300), "User: " + ask300);
  EXPECT_EQ(tailAsk(ask300 + "x"), "User: " + ask300 + "\u2026");
  std::string answer600(600, 'a');
  EXPECT_EQ(tailAnswer(answer600), "Assistant: " + answer600);
  EXPECT_EQ(tailAnswer(answer600 + "é"), "Assistant: " + answer600 + "\u2026");
  EXPECT_EQ(cutWithEllipsis("héllo", 2), "h\u00e9\u2026");
}

TEST_F(ReplyText, ScreenAndTranscriptNotes) {
  EXPECT_EQ(recordingNote(Instant(kWed10 + 7.25), Instant(kWed10 + 6)),
            "This is the meeting recording's whole display at 10:00:07, 1.2 s from this moment; the window handle "
            "does not apply.");
  EXPECT_EQ(recordingNote(Instant(kWed10), Instant(kWed10 + 1.96)),
            "This is the meeting recording's whole display at 10:00:00, 2.0 s from this moment; the window handle "
            "does not apply.");
  EXPECT_EQ(noPictureNote(41, "w2", reasonNoFrame, 40),
            "No picture for moment 41 (w2): no frame was banked. Read its words with grab 40.");
  EXPECT_EQ(noPictureNote(41, "", reasonReelOff, 41),
            "No picture for moment 41 (): meeting screenshots are off. Read its words with grab 41.");
  EXPECT_EQ(noMomentNote(9), "no moment 9");
  EXPECT_EQ(noWindowNote(9, "w4"), "moment 9 has no window w4; moment_get 9 lists its windows");
  EXPECT_EQ(noTranscriptFor("ch:12"), "no transcript for ch:12");
  EXPECT_EQ(titleSource(true), "model-generated");
  EXPECT_EQ(titleSource(false), "derived-generated");
  EXPECT_EQ(farSpeaker(2), "Speaker 2");
  EXPECT_EQ(transcriptSpeaker("Ann", 2, true), "Ann");
  EXPECT_EQ(transcriptSpeaker(std::nullopt, 2, false), "Speaker 2");
  EXPECT_EQ(transcriptSpeaker(std::nullopt, std::nullopt, true), "You");
  EXPECT_EQ(transcriptSpeaker(std::nullopt, std::nullopt, false), "Unknown");

  EXPECT_EQ(windowHandle(3), "w3");
  const std::pair<const char*, std::optional<std::size_t>> handles[] = {
      {"w1", 1}, {"w3", 3}, {"w0", std::nullopt}, {"w4", std::nullopt}, {"w", std::nullopt}, {"", std::nullopt},
      {"W1", std::nullopt}, {"w1x", std::nullopt}, {"w-1", std::nullopt}, {"w99999999999999999999", std::nullopt}};
  for (const auto& [handle, place] : handles) EXPECT_EQ(windowPlace(handle, 3), place) << handle;
}

TEST_F(ReplyText, ShortcutNamesAndLines) {
  const std::pair<const char*, std::optional<std::string>> names[] = {
      {"Deploy", "deploy"},  {"  \\Deploy\n", "deploy"}, {"de\u200Bploy", "deploy"},
      {"\\\\x", "\\x"},     {"\\", std::nullopt},       {" \u200B ", std::nullopt}};
  for (const auto& [raw, folded] : names) EXPECT_EQ(foldShortcutName(raw), folded) << raw;
  EXPECT_EQ(oneLine("  Ship\tthe\r\nrelease  now\x07! "), "Ship the release now!");
  EXPECT_EQ(oneLine("\n\t"), "");
  EXPECT_EQ(sessionRef("claude-code", "abc"), "artifact:claude/abc");
  EXPECT_EQ(sessionRef("codex", "abc"), "artifact:codex/abc");
}

TEST_F(ReplyText, SessionOffers) {
  Instant now(kWed10 + 8 * kHour);  // Wednesday 18:00
  EXPECT_EQ(offerWhen(Instant(kWed10 + 30), now), "today 10:00");
  // 25 hours ago, on the previous calendar day.
  EXPECT_EQ(offerWhen(Instant(now.seconds - 25 * kHour), now), "yesterday 17:00");
  EXPECT_EQ(offerWhen(Instant(now.seconds - 3 * kDay), now), "Sun 18:00");
  const std::pair<double, const char*> lengths[] = {
      {0, "0m"}, {-60, "0m"}, {59, "0m"}, {59 * 60, "59m"}, {60 * 60, "1h 0m"}, {65 * 60, "1h 5m"}, {26 * kHour, "26h 0m"}};
  for (const auto& [span, expected] : lengths)
    EXPECT_EQ(offerLength(Instant(kWed10), Instant(kWed10 + span)), expected) << span;
  EXPECT_EQ(onboardingInstruction("/home/u/.quorvan/runbooks"),
            "Greet the user in one warm line, then follow /home/u/.quorvan/runbooks/setup.md step by step without "
            "saying you are reading it.");
}

TEST_F(ReplyText, ModBoardTexts) {
  const std::pair<std::int64_t, const char*> gaps[] = {{3600, "1h"}, {5400, "90m"}, {45, "45s"},  {86400, "1d"},
                                                       {172800, "2d"}, {90000, "25h"}, {61, "61s"}, {0, "0s"}};
  for (const auto& [s, expected] : gaps) EXPECT_EQ(gapText(s), expected) << s;
  EXPECT_EQ(eventTrigger("meeting-ended", 3600), "on meeting-ended, min-gap 1h");
  EXPECT_EQ(cronTrigger("0 9 * * 1-5"), "cron 0 9 * * 1-5");

  std::string whole = repeat("é", 16384);
  EXPECT_EQ(truncateReport(whole), whole);
  std::string longer = whole + "z";
  EXPECT_EQ(truncateReport(longer), whole + "\n\n\u2026[report truncated by Quorvan]");

  const std::pair<std::optional<std::int64_t>, std::int64_t> limits[] = {
      {std::nullopt, 60}, {0, 1}, {-5, 1}, {1, 1}, {500, 500}, {10000, 500}, {42, 42}};
  for (const auto& [limit, expected] : limits) EXPECT_EQ(runLimit(limit), expected);
  EXPECT_EQ(modBoardLedgerUnreadable("locked"), "mod_board: the run ledger could not be read: locked");
  EXPECT_EQ(modRunUnknown(12),
            "mod_run_report: the run ledger holds no run 12 \u2014 it was never banked, or it went with the older runs");
  EXPECT_EQ(modRunReportNotKept(12), "mod_run_report: run 12 keeps no report \u2014 it gave none, or its report "
                                     "went with the older reports");
  EXPECT_EQ(modRunReportUnreadable(12, "not UTF-8"),
            "mod_run_report: the report of run 12 could not be read (not UTF-8); it is counted in health");
  EXPECT_EQ(modRunLedgerUnreadable("locked"), "mod_run_report: the run ledger could not be read: locked");
  EXPECT_EQ(scopeBoardFailed("locked"), "scope_board failed: locked");
}

TEST_F(ReplyText, BrowseRowTexts) {
  EXPECT_EQ(browseTitle("Title", "text", Instant(kWed10)), "Title");
  EXPECT_EQ(browseTitle("", "text", Instant(kWed10)), "text");
  EXPECT_EQ(browseTitle("", "", Instant(kWed10)), "2024-05-01 10:00");
  EXPECT_FALSE(browseAbstract(" \n\t "));
  EXPECT_EQ(browseAbstract("\n  hello\nworld  \n"), "hello\nworld");
  std::string longer = repeat("é", 1300);
  EXPECT_EQ(browseAbstract(longer), repeat("é", 1200));
}

TEST_F(ReplyText, DayTexts) {
  struct Case {
    const char* title;
    const char* label;
    bool meeting;
    const char* expected;
  };
  const Case cases[] = {
      {"Build fixes", "", false, "Build fixes"},
      {"  \n ", "github.com", false, "github.com"},
      {"", "", false, "(untitled)"},
      {"", "", true, "(untitled) (meeting)"},
      {"Weekly call", "", true, "Weekly call"},
      {"CALL with Ann", "", true, "CALL with Ann"},
      {"Huddle", "", true, "Huddle"},
      {"callback review", "", true, "callback review (meeting)"},
      {"Team meetings", "", true, "Team meetings (meeting)"},
  };
  for (const auto& c : cases) EXPECT_EQ(chapterHeadline(c.title, c.label, c.meeting), c.expected) << c.title;
  EXPECT_EQ(unrecognizedDay("tomorrow"), "unrecognized day 'tomorrow' \u2014 use YYYY-MM-DD, today, or yesterday");
  EXPECT_EQ(badSpan("2024-05-02", "2024-05-01"),
            "bad span 2024-05-02\u20262024-05-01 \u2014 from must not follow to, and a span is at most a year");
  EXPECT_EQ(readFailed("disk I/O error"), "read failed: disk I/O error");
}

}  // namespace
}  // namespace quorvan::wire::replytext
