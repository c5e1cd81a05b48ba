// The user's words through the echo path, offline: recorded calls mixed as
// scripts/fake-call mixes them (the far end a flite voice, the user another, both
// levelled to -22 dBFS, the far end coming back into the microphone at a gain and a
// delay) on a headset (no echo path), at -18, -12, -6, 0 and +6 dB coupling at 60 ms,
// and 20, 150 and 300 ms at 0 dB. In each call the user speaks one sentence over every
// far-end sentence (double talk) and one in the pause after it. Each microphone goes
// through the live canceller and the frame processor and is recognised as the
// transcription tool recognises it:
//   - raw: the microphone as it is, with no cancelling (the double talk's baseline);
//   - before: the residual echo gate passing the frames it doubts 6 dB softer, then the
//     far end's own words taken out of every user line (EchoWordCheck);
//   - after: as the recorder and the transcription pass run it: doubtful frames muted,
//     and the echo check only where the recordings show an echo path (EchoPath), never
//     on a word said while the far end was silent, a line whose sound is the far end's
//     echo alone dropped.
// Per call: lines holding a far-end-only word the far end had just said (its echo),
// lines holding one at all (the recogniser also mishears the user as a word of the far
// end's script), lines with none of the user's words, and the share of the user's words
// recalled in double talk and in the pauses. A call passes when no "after" line holds
// the far end's echo and its double-talk recall is at least the raw mix's (the exit
// status says whether every call did).
//
//   [QUORVAN_BENCH_CALL=dB:ms] [QUORVAN_BENCH_VERBOSE=1] quorvan_bench_meeting_echo_words [THREADS]
//   (default 2 threads; needs flite and pocketsphinx; VERBOSE lists the far end's words
//   and every judged line that fails)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platforms/Linux/MeetingAudioLinux/LiveMeetingEchoCanceller.h"
#include "QuorvanEngine/Capture/Audio/MeetingAECProcessor.h"
#include "QuorvanEngine/Transcribe/EchoPath.h"
#include "QuorvanEngine/Transcribe/EchoWordCheck.h"
#include "QuorvanSpeech/Audio/WavFile.h"
#include "QuorvanSpeech/Transcribe/PocketSphinxRecognizer.h"
#include "QuorvanSpeech/Transcribe/UtteranceRows.h"

namespace {

using namespace quorvan;
namespace check = engine::EchoWordCheck;

constexpr int rate = 16000;

const std::vector<std::string> farLines = {
    "The budget review moves to thursday afternoon.",   "We should order more envelopes and stamps.",
    "Marketing wants the brochure printed in blue.",    "Our supplier raised prices again this quarter.",
    "Please send the contract to legal before friday.", "The warehouse inventory looks lower than expected.",
};
// The user's sentences share the far end's small words (the, to, and, we, in ...), which
// a recogniser inserts anywhere: every word left to the far end alone is one that only
// its echo brings into a user line.
const std::vector<std::string> userOver = {
    "Thanks, and I will bring the printer numbers to you.", "My laptop battery died during lunch again.",
    "Can somebody check the parking garage gate in this rain?", "I fixed our kitchen sink yesterday.",
    "Remember the holiday party needs more music.",          "I think the projector cable broke before we started.",
};
const std::vector<std::string> userPause = {
    "Maybe we could try another coffee shop.",  "The garden needs watering after sunset.",
    "Nobody answered my email about chairs.",   "Let us schedule training for new hires.",
    "The elevator was stuck for more than ten minutes.", "Bring a jacket because it might rain.",
};

std::vector<float> flite(const std::string& voice, const std::string& line) {
  const std::string path = "/tmp/quorvan-bench-echo-" + std::to_string(::getpid()) + ".wav";
  const std::string command = "flite -voice " + voice + " -t \"" + line + "\" -o " + path + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::vector<float> out;
  try {
    out = speech::WavFile(path).readAll();
  } catch (const std::exception&) {
  }
  std::remove(path.c_str());
  // Levelled to -22 dBFS over the samples that carry the voice.
  double sum = 0;
  std::size_t n = 0;
  for (float x : out)
    if (std::fabs(x) > 0.01f) sum += double(x) * x, ++n;
  const double gain = n ? std::pow(10.0, -22.0 / 20) / std::sqrt(sum / double(n)) : 1;
  for (float& x : out) x = float(x * gain);
  return out;
}

struct Said {
  double start = 0, end = 0;
  std::set<std::string> words;
};

struct Script {
  std::vector<float> far, user;
  std::vector<Said> over, pause, farSaid;
  std::set<std::string> farOnly, userWords;
};

std::set<std::string> wordsOf(const std::string& line) {
  std::set<std::string> out;
  std::string w;
  for (char c : line + " ") {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      w += char(std::tolower(static_cast<unsigned char>(c)));
    } else if (c == ' ' && !w.empty()) {
      out.insert(w), w.clear();
    }
  }
  return out;
}

Script script() {
  Script s;
  double t = 0.5;
  const auto place = [&](std::vector<float>& track, const std::vector<float>& voice, double at) {
    const std::size_t from = std::size_t(at * rate);
    if (track.size() < from + voice.size()) track.resize(from + voice.size());
    for (std::size_t i = 0; i < voice.size(); ++i) track[from + i] += voice[i];
    return at + double(voice.size()) / rate;
  };
  for (std::size_t i = 0; i < farLines.size(); ++i) {
    const auto far = flite("kal16", farLines[i]), over = flite("slt", userOver[i]), pause = flite("slt", userPause[i]);
    if (far.empty() || over.empty() || pause.empty()) return {};
    const double farEnd = place(s.far, far, t);
    s.farSaid.push_back({t, farEnd, wordsOf(farLines[i])});
    const double overEnd = place(s.user, over, t + 0.6);
    s.over.push_back({t + 0.6, overEnd, wordsOf(userOver[i])});
    t = std::max(farEnd, overEnd) + 1.0;
    const double pauseEnd = place(s.user, pause, t);
    s.pause.push_back({t, pauseEnd, wordsOf(userPause[i])});
    t = pauseEnd + 1.0;
  }
  const std::size_t length = std::size_t((t + 1) * rate);
  s.far.resize(length), s.user.resize(length);
  for (const auto& l : userOver)
    for (const auto& w : wordsOf(l)) s.userWords.insert(w);
  for (const auto& l : userPause)
    for (const auto& w : wordsOf(l)) s.userWords.insert(w);
  for (const auto& l : farLines)
    for (const auto& w : wordsOf(l))
      if (!s.userWords.count(w)) s.farOnly.insert(w);
  return s;
}

struct Row {
  double start = 0, end = 0;
  std::vector<check::Word> words;
};

std::mutex recogniserLock;  // one model load at a time

std::vector<Row> recognise(const std::vector<std::int16_t>& samples, const std::string& tag) {
  const std::string path = "/tmp/quorvan-bench-echo-" + std::to_string(::getpid()) + "-" + tag + ".wav";
  speech::writeWav16k(path, samples);
  std::unique_ptr<speech::PocketSphinxRecognizer> recogniser;
  {
    std::lock_guard g(recogniserLock);
    recogniser = std::make_unique<speech::PocketSphinxRecognizer>();
  }
  speech::WavFile file(path);
  const auto rows = speech::timedUtteranceRows(recogniser->recognize(file));
  std::remove(path.c_str());
  std::vector<Row> out;
  for (const auto& r : rows) {
    Row row{r.offset, r.end, {}};
    std::optional<std::vector<std::pair<double, double>>> stamps;
    if (!r.words.empty()) {
      stamps.emplace();
      for (const auto& w : r.words) stamps->push_back({w.offset, w.end});
    }
    row.words = check::lineWords(r.text, r.offset, stamps);
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<std::int16_t> int16(const std::vector<float>& x) { return engine::MeetingAECProcessor::toInt16(x); }

struct Score {
  // echoLines: lines with a far-end-only word the far end said in the 2 s before it (its
  // echo); farOnlyLines: with one said at any time (the recogniser also mishears the
  // user as a word of the far end's script).
  int lines = 0, echoLines = 0, farOnlyLines = 0, noUserLines = 0;
  double overRecall = 0, pauseRecall = 0;
};

const bool verbose = std::getenv("QUORVAN_BENCH_VERBOSE") != nullptr;

std::string shown(const Row& r) {
  std::string out;
  char b[32];
  for (const auto& w : r.words) {
    std::snprintf(b, sizeof b, "%.2f", w.start);
    out += " " + w.text + "@" + b;
  }
  return out;
}

Score score(const std::vector<Row>& rows, const Script& s, const std::string& tag = {}) {
  Score out;
  for (const auto& r : rows) {
    if (r.words.empty()) continue;
    ++out.lines;
    bool farOnly = false, echo = false, user = false;
    for (const auto& w : r.words) {
      const auto f = check::folded(w.text);
      farOnly |= s.farOnly.count(f) > 0;
      user |= s.userWords.count(f) > 0;
      for (const auto& said : s.farSaid)
        echo |= s.farOnly.count(f) && said.words.count(f) && w.start >= said.start - 0.5 && w.start <= said.end + 2.0;
    }
    out.echoLines += echo;
    out.farOnlyLines += farOnly;
    out.noUserLines += !user;
    if (verbose && !tag.empty() && (farOnly || !user))
      std::fprintf(stderr, "%s %s:%s\n", tag.c_str(), echo ? "echo" : farOnly ? "far-only" : "no-user", shown(r).c_str());
  }
  const auto recall = [&](const std::vector<Said>& said) {
    std::size_t all = 0, heard = 0;
    for (const auto& sentence : said) {
      std::set<std::string> got;
      for (const auto& r : rows)
        for (const auto& w : r.words)
          if (w.start >= sentence.start - 0.5 && w.start <= sentence.end + 1.0) got.insert(check::folded(w.text));
      all += sentence.words.size();
      for (const auto& w : sentence.words) heard += got.count(w);
    }
    return all ? 100.0 * double(heard) / double(all) : 0.0;
  };
  out.overRecall = recall(s.over);
  out.pauseRecall = recall(s.pause);
  return out;
}

struct Call {
  double gainDb = 0;
  int delayMs = 60;
  Score raw, before, after;
};

// The echo check as the transcription pass runs it: with `path` (the recordings' echo
// path), only where it is present, never on a word said while the far end was silent.
std::vector<Row> checked(const std::vector<Row>& rows, const std::vector<check::Word>& far,
                         const std::optional<engine::EchoPath>& path = std::nullopt, bool byPath = false) {
  if (byPath && path && !path->present()) return rows;
  const auto farSpoke = [&](const check::Word& w) { return path->farSpokeInto(w.start, w.end); };
  std::vector<Row> out;
  for (const auto& r : rows) {
    const auto v = byPath && path ? check::judge(r.words, far, farSpoke) : check::judge(r.words, far);
    if (!v.text) continue;
    if (byPath && path && path->echoAlone(r.start, r.end)) continue;  // the echo alone, by the recordings' sound
    Row kept{r.start, r.end, {}};
    // The words the check kept, with their times (the check keeps them in order).
    std::size_t at = 0;
    const auto keptWords = check::lineWords(*v.text, r.start, std::nullopt);
    for (const auto& w : r.words) {
      if (at < keptWords.size() && w.text == keptWords[at].text) {
        kept.words.push_back(w);
        ++at;
      }
    }
    out.push_back(std::move(kept));
  }
  return out;
}

void runCall(Call& c, const Script& s, const std::vector<check::Word>& far) {
  const std::size_t lag = std::size_t(c.delayMs * rate / 1000);
  const float gain = float(std::pow(10.0, c.gainDb / 20));
  std::mt19937 noise(7);
  std::normal_distribution<float> room(0.0f, 0.0003f);
  std::vector<float> mic(s.far.size());
  const bool headset = c.gainDb < -90;
  for (std::size_t i = 0; i < mic.size(); ++i)
    mic[i] = s.user[i] + (i >= lag && !headset ? gain * s.far[i - lag] : 0.0f) + room(noise);
  const auto path = engine::EchoPath::measure(int16(mic), int16(s.far));
  c.raw = score(recognise(int16(mic), "raw-" + std::to_string(int(c.gainDb)) + "-" + std::to_string(c.delayMs)), s);
  for (const bool after : {false, true}) {
    auto canceller = platform::LiveMeetingEchoCanceller::make();
    canceller->setStreamDelayMs(c.delayMs);
    engine::MeetingAECProcessor processor(rate, canceller, 5, engine::MeetingAECProcessor::liveLookaheadFrames);
    if (!after) processor.setDoubtGain(0.5);
    std::vector<std::int16_t> cleaned;
    const auto take = [&](const std::vector<engine::MeetingAECProcessor::Frame>& frames) {
      for (const auto& f : frames) cleaned.insert(cleaned.end(), f.cleaned.begin(), f.cleaned.end());
    };
    for (std::size_t at = 0; at + 160 <= mic.size(); at += 160)
      take(processor.ingest({mic.begin() + long(at), mic.begin() + long(at + 160)},
                            {s.far.begin() + long(at), s.far.begin() + long(at + 160)}, {}));
    take(processor.flush());
    const auto rows = recognise(cleaned, std::string(after ? "after-" : "before-") + std::to_string(int(c.gainDb)) + "-" +
                                             std::to_string(c.delayMs));
    char tag[48];
    std::snprintf(tag, sizeof tag, "%s %+.0f dB %d ms", after ? "after" : "before", c.gainDb, c.delayMs);
    (after ? c.after : c.before) = score(checked(rows, far, path, after), s, tag);
    if (verbose)
      std::fprintf(stderr,
                   "%s: echo coupling %.1f dB, %.1f dB against the user's voice, faint at the end: %s; no echo path "
                   "for %llu frames, faint for %llu, %llu muted, measured afresh %llu times; the recordings' path %s\n",
                   tag, 10 * std::log10(processor.gate().echoCoupling().value_or(1)),
                   10 * std::log10(processor.gate().echoToNear().value_or(1)), processor.gate().faintEcho() ? "yes" : "no",
                   (unsigned long long)processor.gate().noEchoFrames(), (unsigned long long)processor.gate().faintFrames(),
                   (unsigned long long)processor.gate().mutedFrames(), (unsigned long long)processor.gate().remeasures(),
                   path ? (path->present() ? "present" : "absent") : "unmeasured");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  if (!platform::LiveMeetingEchoCanceller::make()) {
    std::fprintf(stderr, "echo-words: the live canceller cannot be built here\n");
    return 69;
  }
  const Script s = script();
  if (s.far.empty()) {
    std::fprintf(stderr, "echo-words: flite is needed\n");
    return 69;
  }
  std::vector<check::Word> far;
  for (const auto& r : recognise(int16(s.far), "far")) {
    far.insert(far.end(), r.words.begin(), r.words.end());
    if (verbose) std::fprintf(stderr, "far:%s\n", shown(r).c_str());
  }
  const Score clean = score(recognise(int16(s.user), "user"), s);
  std::vector<Call> calls;
  calls.push_back({-200, 60, {}, {}, {}});  // a headset: no echo path
  for (double g : {-18.0, -12.0, -6.0, 0.0, 6.0}) calls.push_back({g, 60, {}, {}, {}});
  for (int d : {20, 150, 300}) calls.push_back({0.0, d, {}, {}, {}});
  // QUORVAN_BENCH_CALL=<dB>:<ms> runs that one call alone.
  if (const char* one = std::getenv("QUORVAN_BENCH_CALL")) {
    double g = 0;
    int d = 60;
    if (std::sscanf(one, "%lf:%d", &g, &d) >= 1) calls = {{g, d, {}, {}, {}}};
  }
  std::atomic<std::size_t> nextCall{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (std::size_t i; (i = nextCall++) < calls.size();) runCall(calls[i], s, far);
    });
  for (auto& t : pool) t.join();

  std::printf("echo-words: %.0f s calls, %zu far sentences, each with one user sentence over it and one after it\n",
              double(s.far.size()) / rate, farLines.size());
  std::printf("  the user's clean track: %.0f %% of the double talk's words, %.0f %% of the pauses'\n", clean.overRecall,
              clean.pauseRecall);
  std::printf("  %-13s | %-30s | %-30s | %-30s\n", "coupling", "raw mix (no canceller)", "before (doubts -6 dB, check)",
              "after (doubts muted, by path)");
  std::printf("  %-13s | %-30s | %-30s | %-30s\n", "", "echo/far-only/no-user/lines over% pause%",
              "echo/far-only/no-user/lines over% pause%", "echo/far-only/no-user/lines over% pause%");
  int failed = 0;
  for (const auto& c : calls) {
    const auto cell = [](const Score& x) {
      char b[64];
      std::snprintf(b, sizeof b, "%d/%d/%d/%2d  %5.1f %5.1f", x.echoLines, x.farOnlyLines, x.noUserLines, x.lines,
                    x.overRecall, x.pauseRecall);
      return std::string(b);
    };
    const bool pass = c.after.echoLines == 0 && c.after.overRecall >= c.raw.overRecall;
    failed += !pass;
    char coupling[16];
    if (c.gainDb < -90) {
      std::snprintf(coupling, sizeof coupling, "headset");
    } else {
      std::snprintf(coupling, sizeof coupling, "%+4.0f dB %3d ms", c.gainDb, c.delayMs);
    }
    std::printf("  %-13s | %-30s | %-30s | %-30s %s\n", coupling, cell(c.raw).c_str(),
                cell(c.before).c_str(), cell(c.after).c_str(), pass ? "" : "FAIL");
  }
  return failed ? 1 : 0;
}
