// The transcript's echo check: a user line is judged against the far end's words said
// just before it. Each table holds both sides: what must go as echo, what must stay.
#include <gtest/gtest.h>

#include "QuorvanEngine/Transcribe/EchoWordCheck.h"

namespace quorvan::engine {
namespace {

namespace check = EchoWordCheck;

// Words from `at`, one every 0.4 s.
std::vector<check::Word> farWords(const std::string& text, double at) {
  std::vector<std::pair<double, double>> stamps;
  std::size_t n = 0;
  for (char c : " " + text)
    if (c == ' ') ++n;
  for (std::size_t i = 0; i < n; ++i) stamps.push_back({at + 0.4 * double(i), at + 0.4 * double(i) + 0.35});
  return check::lineWords(text, at, stamps);
}

TEST(EchoWordCheck, WordsRepeatByLettersOrBySoundNeverByChance) {
  struct Case {
    const char* heard;
    const char* said;
    bool repeats;
  } cases[] = {
      {"Thursday", "thursday", true}, {"envelope's", "envelopes", true},
      {"steps", "stamps", true},       // the echo heard less clearly
      {"budgets", "budget", true},     {"the", "the", true},
      {"printer", "budget", false},    {"and", "end", false},  // short words repeat only letter for letter
      {"lunch", "launch", true},       {"battery", "order", false},  // one part apart, but not alike at the start
      {"battery", "review", false},    {"", "the", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check::repeats(c.heard, c.said), c.repeats) << c.heard << " / " << c.said;
}

TEST(EchoWordCheck, TheFarEndsWordsGoAndTheUsersStay) {
  const auto far = farWords("we should order more envelopes and stamps", 10.0);  // 10.0 .. 12.75
  struct Case {
    const char* name;
    std::vector<check::Word> line;
    std::optional<std::string> kept;
  } cases[] = {
      // Stopped: the echo heard as the user, whole or misheard, at the echo's delay.
      {"the echo itself", farWords("we should order more envelopes and stamps", 10.06), std::nullopt},
      {"the echo misheard", farWords("we should order more and steps for", 10.3), std::nullopt},
      {"an echo 300 ms late", farWords("order more envelopes", 11.1), std::nullopt},
      // Kept: the user's own words, alone or over the far end, trimmed of its words.
      {"the user over the far end", farWords("my laptop battery more died during lunch", 10.5),
       std::string("my laptop battery died during lunch")},
      {"the user in the pause", farWords("thanks i will bring the printer numbers", 14.0),
       std::string("thanks i will bring the printer numbers")},
      // The same words long after the far end said them are the user's, not its echo.
      {"the user repeating the far end later", farWords("order more envelopes", 20.0),
       std::string("order more envelopes")},
      {"said before the far end", farWords("order more envelopes", 8.0), std::string("order more envelopes")},
  };
  for (const auto& c : cases) EXPECT_EQ(check::judge(c.line, far).text, c.kept) << c.name;
}

// The far end's own recording, where given, witnesses for the user: a word said while
// the far end was silent (its echo could not be there) stays whatever it repeats; a
// word over the far end's speech is judged as before.
TEST(EchoWordCheck, WordsSaidWhileTheFarEndWasSilentAreTheUsers) {
  const auto far = farWords("we meet at nine", 10.0);  // 10.0 .. 11.55
  const auto farSpoke = [](const check::Word& w) { return w.start < 11.6 && w.end > 10.0; };
  struct Case {
    const char* name;
    std::vector<check::Word> line;
    std::optional<std::string> kept;
  } cases[] = {
      // Stopped: the echo while the far end spoke.
      {"the echo", farWords("we meet at nine", 10.06), std::nullopt},
      {"the echo in the user's line", farWords("meet at nine sounds good to me", 10.5),
       std::string("sounds good to me")},
      // Kept: the user repeating the far end once it stopped, 0.3 s after.
      {"the user answering with its words", farWords("at nine yes", 11.85), std::string("at nine yes")},
  };
  for (const auto& c : cases) EXPECT_EQ(check::judge(c.line, far, farSpoke).text, c.kept) << c.name;
  // Without the far end's recording the same answer is taken for its echo, and dropped.
  EXPECT_EQ(check::judge(farWords("at nine yes", 11.85), far).text, std::nullopt);
}

TEST(EchoWordCheck, LinesWithoutTheirTimingsAreSpreadFromTheirStart) {
  const auto words = check::lineWords("one two three", 5.0, std::vector<std::pair<double, double>>{{5.0, 5.2}});
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[2].text, "three");
  EXPECT_NEAR(words[2].start, 5.7, 1e-9);
  const auto timed = check::lineWords("one two", 5.0, std::vector<std::pair<double, double>>{{5.0, 5.2}, {6.0, 6.4}});
  EXPECT_EQ(timed[1], (check::Word{6.0, 6.4, "two"}));
}

}  // namespace
}  // namespace quorvan::engine
