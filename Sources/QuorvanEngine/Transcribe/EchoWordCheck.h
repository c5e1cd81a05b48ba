// EchoWordCheck: the far end's own transcript as the witness of echo in the user's.
// What the canceller and the residual gate leave of the far end in the microphone is
// heard by the recogniser as the user speaking, and no decision on levels alone can
// both refuse it and keep the user talking over someone. But the far end's words are
// known, recognised from the clean reference: a word of a user line that repeats (by
// its letters, or by its sound when the echo was heard less clearly) a word the far end
// said just before, within the echo's delay and tail, is that echo. Such words are
// taken out of the line; a line left with less than half of its words, or with none
// that the far end did not say, was the echo heard as speech (its leftovers are what
// the recogniser made of the rest of it) and is dropped whole. Where the far end's own
// recording shows it silent over the moments a word's echo would have left it
// (`farSpoke`, from EchoPath), the word is the user's whatever it repeats: a user who
// answers "Thursday afternoon works" after the far end said "Thursday afternoon" keeps
// every word. The check runs only where an echo path was measured (TranscribePass).
// Pure: times are the meeting's clock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::engine {

namespace EchoWordCheck {

// The echo reaches the microphone this long after the far end played a word at most
// (the longest delay plus its tail, with the recognisers' timing slack), and a user
// word is timed up to earlyWindow before the far word it echoes (a recogniser starts
// the first word of a user talking over the far end's echo early).
inline constexpr double lateWindow = 0.9;
inline constexpr double earlyWindow = 0.6;
// A line keeping fewer than this share of its words was the echo, not the user.
inline constexpr double keptShareMin = 0.5;

struct Word {
  double start = 0;
  double end = 0;
  std::string text;
  friend bool operator==(const Word&, const Word&) = default;
};

// The words of a line: its text's words over its stamps when they match one to one,
// else spread evenly from the line's start at a talker's pace.
std::vector<Word> lineWords(const std::string& text, double at,
                            const std::optional<std::vector<std::pair<double, double>>>& stamps);

// Lower-case letters and digits of a word (apostrophes and punctuation dropped).
std::string folded(std::string_view word);
// The word's sound: its consonants in groups that sound alike, repeats merged.
std::string sound(std::string_view word);
// Whether a heard word repeats a said one: the same letters, or for words whose sound
// has three or more parts, sounds that begin alike and are at most one part apart.
bool repeats(std::string_view heard, std::string_view said);

struct Verdict {
  std::optional<std::string> text;  // the words to keep, blank-joined, or nullopt: drop the line
  std::size_t echoWords = 0;        // words taken out as echo
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

// One user line, with its words timed; `far` holds the far end's words around it.
// `farSpoke`, when given, answers whether the far end was speaking when a word's echo
// could have left it; a word it says no to is never taken out.
Verdict judge(const std::vector<Word>& line, const std::vector<Word>& far,
              const std::function<bool(const Word&)>& farSpoke = {});

}  // namespace EchoWordCheck

}  // namespace quorvan::engine
