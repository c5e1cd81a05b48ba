// Speed and memory of the speech tools, each run as the built program pinned to one
// core: transcription real-time factor on 60 s of flite speech (with its word error
// rate), diarization of 30 minutes of two alternating voices (time, peak memory,
// buckets) and the time for 2 hours. Prints its figures; a small driver, not a test.
// With --der, the table of diarization error rates instead: calls of one, two and three
// voices from two synthesisers (flite: rms, a low male voice; slt, a high female one;
// awb, another male one; espeak-ng: en-us, en-us+f3 and en-us+m7 likewise) at
// several lengths, relative gains, lines (clean, a noise floor, a telephone band),
// script variations and diarizer seeds, each scored frame by frame (10 ms, a 0.25 s
// collar around every turn's edges) under the best one-to-one mapping of buckets to
// voices: missed speech, false alarm and confusion over the scripted speech time.
// Every sentence is levelled to -22 dBFS first. One-voice rows include a voice whose
// loudness swings from turn to turn and one whose pitch moves (espeak-ng only); the
// short three-voice rows give two of the voices some 17, 9 and 7 s each (the "speech s"
// column: each voice's seconds in the call).
// Every row's goal is 15 % (the voices are clearly different); a one-voice row must
// also stay one bucket, and a row whose voices all speak for 7 s or more must give one
// bucket per voice ("MISSED (buckets)" otherwise). Each row prints the diarizer's wall time and peak memory.
// QUORVAN_BENCH_SHORT=1 leaves out the rows over 10 minutes; QUORVAN_BENCH_ONLY=text
// runs the rows whose name holds the text; QUORVAN_BENCH_DIARIZE=path runs another
// build of quorvan-diarize; QUORVAN_BENCH_TRANSCRIBE=path[:path...] measures other
// builds of quorvan-transcribe beside this one; QUORVAN_BENCH_CPU=n pins to core n instead of core 0;
// QUORVAN_BENCH_DUMP=folder keeps each row's call (N.wav) and script (N.json) there.
//
//   quorvan_bench_speech [--skip-long | --der]
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <array>
#include <chrono>
#include <map>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Fixtures/CallLine.h"
#include "QuorvanSpeech/Audio/WavFile.h"
#include "QuorvanSpeech/Diarize/DirazModels.h"

namespace fs = std::filesystem;
using Samples = std::vector<std::int16_t>;

namespace {

struct Run {
  int status = -1;
  double wall = 0, cpu = 0, maxRssMB = 0;
  std::string out;
};

// The program's peak memory must be its own: a child forked from this driver starts with
// the driver's resident pages (the voices, a 2-hour call's samples) counted in its peak.
// So the pinned child first becomes a fresh, small copy of this driver (--measure),
// which forks the program, waits for it and writes its status and peak to a file.
int measure(char** argv) {
  const char* report = argv[0];
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(argv[1], argv + 1);
    ::_exit(127);
  }
  int status = 0;
  rusage use{};
  if (::wait4(pid, &status, 0, &use) != pid) return 127;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  std::ofstream(report) << code << " " << use.ru_maxrss << "\n";
  return code;
}

Run pinned(const std::vector<std::string>& args, const fs::path& dir) {
  const auto outPath = dir / "bench.out";
  const auto peakPath = dir / "bench.peak";
  fs::remove(peakPath);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    const char* core = std::getenv("QUORVAN_BENCH_CPU");  // the core to pin to, 0 unless set
    CPU_SET(core ? std::atoi(core) : 0, &one);
    ::sched_setaffinity(0, sizeof one, &one);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(out, 1);
    ::dup2(null, 2);
    std::vector<std::string> all = {"/proc/self/exe", "--measure", peakPath.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  Run r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  long peakKb = 0;
  std::ifstream(peakPath) >> r.status >> peakKb;
  if (!WIFEXITED(status)) r.status = -1;
  r.maxRssMB = double(peakKb) / 1024.0;
  std::ifstream in(outPath);
  std::stringstream s;
  s << in.rdbuf();
  r.out = s.str();
  return r;
}

Samples speak(const std::string& voice, const std::string& text, const fs::path& dir) {
  const auto wav = dir / "say.wav";
  const auto txt = dir / "say.txt";
  std::ofstream(txt) << text;
  const std::string cmd = "flite -voice " + voice + " -f '" + txt.string() + "' -o '" + wav.string() + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("flite failed; install it with scripts/install-deps");
  quorvan::speech::WavFile f(wav.string());  // the voices used here speak at 16 kHz
  Samples out;
  for (float x : f.readAll()) out.push_back(static_cast<std::int16_t>(x * 32768.0f));
  return out;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> w;
  std::string cur;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      cur += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!cur.empty()) {
      w.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) w.push_back(cur);
  return w;
}

double wer(const std::string& ref, const std::string& hyp) {
  const auto r = words(ref), h = words(hyp);
  std::vector<std::size_t> prev(h.size() + 1), cur(h.size() + 1);
  for (std::size_t j = 0; j <= h.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= r.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= h.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (r[i - 1] == h[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  return double(prev[h.size()]) / double(r.size());
}

const std::vector<std::string> sentences(std::begin(quorvan::testing::meetingSentences),
                                          std::end(quorvan::testing::meetingSentences));

struct Turn {
  double start, end;
  int voice;
};

// Sentences alternating between the two voices until `seconds` of audio.
Samples conversation(const std::vector<Samples>& a, const std::vector<Samples>& b, double seconds,
                     std::vector<Turn>& turns) {
  Samples out;
  const auto limit = static_cast<std::size_t>(seconds * 16000);
  for (std::size_t i = 0; out.size() < limit; ++i) {
    const auto& s = (i % 2 == 0 ? a : b)[(i / 2) % a.size()];
    turns.push_back({double(out.size()) / 16000, double(out.size() + s.size()) / 16000, int(i % 2)});
    out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), 8000, 0);
  }
  out.resize(limit);
  return out;
}

// Share of the spans' time whose bucket agrees with the script's voice, each bucket
// mapped to the voice it overlaps most.
double agreement(const nlohmann::json& spans, const std::vector<Turn>& turns) {
  std::map<std::string, std::array<double, 2>> overlap;
  for (const auto& s : spans) {
    const double a = s["start"].get<double>(), b = s["end"].get<double>();
    auto& o = overlap[s["bucketId"].get<std::string>()];
    for (const auto& t : turns) o[std::size_t(t.voice)] += std::max(0.0, std::min(b, t.end) - std::max(a, t.start));
  }
  double good = 0, all = 0;
  for (const auto& [id, o] : overlap) {
    good += std::max(o[0], o[1]);
    all += o[0] + o[1];
  }
  return all > 0 ? good / all : 0;
}

// A small deterministic generator for the scripts' variations.
struct Mix {
  std::uint64_t state;
  std::uint64_t next() {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double unit() { return double(next() >> 11) / double(1ULL << 53); }
};

// A scripted call: sentences of the voices in `order` (voice indexes, cycled), each at
// its gain (dB), until `seconds`; a voice with a cap stops speaking after that many
// seconds of speech. Script seed 0 reads every voice's sentences in order with half a
// second between turns; any other seed shuffles each voice's sentences and draws every
// pause from 0.3 to 1.2 s. A swing above 0 moves every turn's gain by a draw within
// that many dB either way (a speaker leaning in and away from the microphone).
// `spoken` comes back with each voice's seconds of speech in the call.
Samples script(const std::vector<std::vector<Samples>>& voices, const std::vector<int>& order,
               const std::vector<double>& gainDb, const std::vector<double>& capSeconds, double seconds,
               std::uint64_t scriptSeed, double swingDb, std::vector<Turn>& turns, std::vector<double>& spoken) {
  Samples out;
  const auto limit = static_cast<std::size_t>(seconds * 16000);
  spoken.assign(voices.size(), 0);
  std::vector<std::size_t> next(voices.size(), 0);
  Mix mix{scriptSeed}, swing{scriptSeed + 101};
  std::vector<std::vector<std::size_t>> reading(voices.size());
  for (std::size_t v = 0; v < voices.size(); ++v) {
    for (std::size_t i = 0; i < voices[v].size(); ++i) reading[v].push_back(i);
    if (scriptSeed != 0)
      for (std::size_t i = reading[v].size(); i > 1; --i) std::swap(reading[v][i - 1], reading[v][mix.next() % i]);
  }
  for (std::size_t i = 0; out.size() < limit; ++i) {
    const int v = order[i % order.size()];
    if (capSeconds[std::size_t(v)] > 0 && spoken[std::size_t(v)] >= capSeconds[std::size_t(v)]) continue;
    const auto& lines = reading[std::size_t(v)];
    const auto& s = voices[std::size_t(v)][lines[next[std::size_t(v)]++ % lines.size()]];
    const double g = std::pow(10.0, (gainDb[std::size_t(v)] + swingDb * (2 * swing.unit() - 1)) / 20);
    const std::size_t at = out.size();
    for (auto x : s) out.push_back(static_cast<std::int16_t>(std::clamp(double(x) * g, -32767.0, 32767.0)));
    turns.push_back({double(at) / 16000, double(out.size()) / 16000, v});
    if (out.size() <= limit) spoken[std::size_t(v)] += double(s.size()) / 16000;
    else if (at < limit) spoken[std::size_t(v)] += double(limit - at) / 16000;
    const double pause = scriptSeed == 0 ? 0.5 : 0.3 + 0.9 * mix.unit();
    out.insert(out.end(), std::size_t(pause * 16000), 0);
    if (i > 100000) break;
  }
  out.resize(limit);
  turns.erase(std::remove_if(turns.begin(), turns.end(), [&](const Turn& t) { return t.start >= seconds; }),
              turns.end());
  for (auto& t : turns) t.end = std::min(t.end, seconds);
  return out;
}

using quorvan::testing::Line;

// The far voices over `line`, with the same noise floor on every run.
void overLine(Samples& s, Line line) {
  Mix mix{7};
  quorvan::testing::overLine(s, line, [&] { return mix.unit(); });
}

// Diarization error rate of the buckets against the script.
double der(const nlohmann::json& spans, const std::vector<Turn>& turns, double seconds, int voices) {
  const auto frames = static_cast<std::size_t>(seconds * 100);
  std::vector<int> ref(frames, -1), hyp(frames, -1);
  for (const auto& t : turns) {
    for (auto f = static_cast<std::size_t>(t.start * 100); f < std::min(frames, std::size_t(t.end * 100)); ++f) ref[f] = t.voice;
  }
  for (const auto& t : turns) {  // the collar: neither counted nor held against
    for (double edge : {t.start, t.end}) {
      for (auto f = static_cast<long>((edge - 0.25) * 100); f < long((edge + 0.25) * 100); ++f)
        if (f >= 0 && std::size_t(f) < frames) ref[std::size_t(f)] = -2;
    }
  }
  std::map<std::string, int> ids;
  for (const auto& s : spans) {
    const auto id = s["bucketId"].get<std::string>();
    const int b = ids.emplace(id, int(ids.size())).first->second;
    for (auto f = static_cast<std::size_t>(s["start"].get<double>() * 100);
         f < std::min(frames, std::size_t(s["end"].get<double>() * 100)); ++f)
      hyp[f] = b;
  }
  const int buckets = int(ids.size());
  // Every one-to-one mapping of buckets to voices (a bucket may map to none).
  std::vector<int> map(std::size_t(buckets), -1);
  double best = 1e18, speech = 0;
  for (std::size_t f = 0; f < frames; ++f) speech += ref[f] >= 0;
  std::function<void(int, unsigned)> walk = [&](int b, unsigned used) {
    if (b == buckets) {
      double err = 0;
      for (std::size_t f = 0; f < frames; ++f) {
        if (ref[f] == -2) continue;
        if (ref[f] >= 0 && hyp[f] < 0) err += 1;                                             // missed
        else if (ref[f] < 0 && hyp[f] >= 0) err += 1;                                        // false alarm
        else if (ref[f] >= 0 && map[std::size_t(hyp[f])] != ref[f]) err += 1;                // confusion
      }
      best = std::min(best, err);
      return;
    }
    map[std::size_t(b)] = -1;
    walk(b + 1, used);
    for (int v = 0; v < voices; ++v)
      if (!(used & (1u << v))) {
        map[std::size_t(b)] = v;
        walk(b + 1, used | (1u << v));
      }
  };
  walk(0, 0);
  return speech > 0 ? best / speech : 0;
}

struct VoiceSet {
  std::string name;  // the synthesiser and its voices, as the table names them
  // Three voices, then (where the synthesiser can) the first voice spoken lower and
  // higher: the same speaker, for the rows of one voice whose pitch moves.
  std::vector<std::vector<Samples>> voices;
};

// Every sentence brought to -22 dBFS (rms over the samples above -60 dBFS): a call's
// line levels its voices, and the synthesisers' own levels differ by several dB.
void levelled(std::vector<Samples>& sentences) {
  for (auto& s : sentences) {
    double sum = 0;
    std::size_t n = 0;
    for (auto x : s)
      if (std::abs(int(x)) > 33) {
        sum += double(x) * double(x);
        ++n;
      }
    if (n == 0) continue;
    const double g = 32768.0 * std::pow(10.0, -22.0 / 20) / std::sqrt(sum / double(n));
    for (auto& x : s) x = static_cast<std::int16_t>(std::clamp(double(x) * g, -32767.0, 32767.0));
  }
}

void derTable(const std::vector<VoiceSet>& sets, const fs::path& dir, const std::string& models) {
  struct Call {
    std::string name;
    std::vector<int> order;
    std::vector<double> gainDb, capSeconds;
    double seconds;
    std::uint64_t scriptSeed = 0, seed = 1;  // the script's variation, DIRAZ_SEED
    Line line = Line::clean;
    double swingDb = 0;  // every turn's gain moves within this much either way
  };
  const std::vector<double> even = {0, 0, 0, 0, 0}, none = {0, 0, 0, 0, 0};
  std::vector<Call> calls = {
      {"1 voice, 1 min", {0}, even, none, 60},
      {"1 voice, 3 min, script 5", {0}, even, none, 180, 5},
      {"1 voice (second), 3 min, -20 dB", {1}, {0, -20, 0, 0, 0}, none, 180},
      {"1 voice (third), 5 min, noisy line", {2}, even, none, 300, 0, 1, Line::noisy},
      {"1 voice, 3 min, loudness swinging 10 dB", {0}, even, none, 180, 2, 1, Line::clean, 10},
      {"1 voice (second), 5 min, swinging 10 dB, noisy", {1}, even, none, 300, 3, 1, Line::noisy, 10},
      {"1 voice, 3 min, pitch low, plain and high", {0, 3, 0, 4}, even, none, 180},
      {"1 voice, 5 min, pitch moving, script 2, swinging 6 dB", {3, 0, 4, 4, 0, 3}, even, none, 300, 2, 1,
       Line::clean, 6},
      {"2 voices, 1 min", {0, 1}, even, none, 60},
      {"2 voices, 3 min", {0, 1}, even, none, 180},
      {"2 voices, 5 min", {0, 1}, even, none, 300},
      {"2 voices, 3 min, second -12 dB", {0, 1}, {0, -12, 0}, none, 180},
      {"2 voices, 3 min, second +6 dB", {0, 1}, {0, 6, 0}, none, 180},
      {"2 voices, 3 min, both -20 dB", {0, 1}, {-20, -20, 0}, none, 180},
      {"2 voices, 3 min, noisy line", {0, 1}, even, none, 180, 0, 1, Line::noisy},
      {"2 voices, 3 min, phone line", {0, 1}, even, none, 180, 0, 1, Line::phone},
      {"2 voices, 2 min, script 3", {0, 1}, even, none, 120, 3},
      {"2 voices, 4 min, script 4, phone", {0, 1}, even, none, 240, 4, 1, Line::phone},
  };
  // The short call of the report: 130 s, the second voice heard for a few seconds only,
  // at the diarizer's seeds 1, 2 and 42 and several scripts, gains and lines.
  for (const double cap : {16.0, 10.0})
    for (const std::uint64_t seed : {1, 2, 42})
      calls.push_back({"2 voices, 130 s, " + std::to_string(int(cap)) + " s of the second, seed " + std::to_string(seed),
                       {0, 0, 0, 1}, even, {0, cap, 0, 0, 0}, 130, 0, seed});
  for (const std::uint64_t s : {1, 2, 3})
    calls.push_back({"2 voices, 130 s, 10 s of the second, script " + std::to_string(s), {0, 0, 0, 1}, even,
                     {0, 10, 0, 0, 0}, 130, s});
  // Where a voice stops being told apart: some 7-9 s of the second.
  for (const std::uint64_t s : {0, 1, 2})
    calls.push_back({"2 voices, 130 s, 6 s of the second, script " + std::to_string(s), {0, 0, 0, 1}, even,
                     {0, 6, 0, 0, 0}, 130, s});
  for (const double g : {-20.0, -6.0, 6.0})
    calls.push_back({"2 voices, 130 s, 16 s of the second at " + std::string(g > 0 ? "+" : "") + std::to_string(int(g)) +
                         " dB",
                     {0, 0, 0, 1}, {0, g, 0, 0, 0}, {0, 16, 0, 0, 0}, 130});
  calls.push_back({"2 voices, 130 s, 16 s of the second, noisy", {0, 0, 0, 1}, even, {0, 16, 0, 0, 0}, 130, 0, 1,
                   Line::noisy});
  calls.push_back({"2 voices, 130 s, 16 s of the second, phone", {0, 0, 0, 1}, even, {0, 16, 0, 0, 0}, 130, 0, 1,
                   Line::phone});
  calls.push_back({"2 voices, 60 s, 10 s of the first", {1, 1, 1, 0}, even, {10, 0, 0, 0, 0}, 60});
  calls.push_back({"3 voices, 3 min", {0, 1, 2}, even, none, 180});
  calls.push_back({"3 voices, 5 min", {0, 1, 2}, even, none, 300});
  calls.push_back({"3 voices, 5 min, script 2", {0, 1, 2}, even, none, 300, 2});
  calls.push_back({"3 voices, 3 min, -12/0/+6 dB", {0, 1, 2}, {-12, 0, 6, 0, 0}, none, 180});
  calls.push_back({"3 voices, 4 min, noisy line", {0, 1, 2}, even, none, 240, 0, 1, Line::noisy});
  calls.push_back({"3 voices, 150 s, 12 s of the third", {0, 1, 0, 1, 2}, even, {0, 0, 12, 0, 0}, 150});
  // A short call where two of three voices speak little: the first one talks for most
  // of it, the others for some 17 s, then some 9 s, then 7 s each; at several scripts
  // and seeds, and levelled as well as 6 dB apart.
  for (const std::uint64_t s : {0, 1, 2})
    calls.push_back({"3 voices, 2 min, 16 s of the 2nd and 3rd, script " + std::to_string(s), {0, 0, 1, 0, 0, 2},
                     even, {0, 16, 16, 0, 0}, 120, s});
  calls.push_back({"3 voices, 2 min, 16 s of the 2nd and 3rd, seed 42", {0, 0, 1, 0, 0, 2}, even, {0, 16, 16, 0, 0},
                   120, 0, 42});
  calls.push_back({"3 voices, 2 min, 16 s of the 2nd (-6 dB) and 3rd (+6)", {0, 0, 1, 0, 0, 2}, {0, -6, 6, 0, 0},
                   {0, 16, 16, 0, 0}, 120});
  calls.push_back({"3 voices, 2 min, 16 s of the 2nd and 3rd, noisy", {0, 0, 1, 0, 0, 2}, even, {0, 16, 16, 0, 0}, 120,
                   0, 1, Line::noisy});
  for (const std::uint64_t s : {0, 1, 2})
    calls.push_back({"3 voices, 3 min, 8 s of the 2nd and 3rd, script " + std::to_string(s), {0, 0, 0, 1, 0, 0, 0, 2},
                     even, {0, 8, 8, 0, 0}, 180, s});
  calls.push_back({"3 voices, 3 min, 8 s of the 2nd and 3rd, phone", {0, 0, 0, 1, 0, 0, 0, 2}, even, {0, 8, 8, 0, 0},
                   180, 0, 1, Line::phone});
  calls.push_back({"3 voices, 3 min, 5 s of the 2nd and 3rd", {0, 0, 0, 1, 0, 0, 0, 2}, even, {0, 5, 5, 0, 0}, 180});
  calls.push_back({"3 voices, 3 min, 5 s of the 2nd and 3rd, script 1", {0, 0, 0, 1, 0, 0, 0, 2}, even,
                   {0, 5, 5, 0, 0}, 180, 1});
  calls.push_back({"2 voices, 30 min", {0, 1}, even, none, 1800});
  calls.push_back({"2 voices, 30 min, script 2, seed 42", {0, 1}, even, none, 1800, 2, 42});
  calls.push_back({"2 voices, 2 hours", {0, 1}, even, none, 7200});

  const double goal = 0.15;  // clearly different voices
  const bool skipLong = std::getenv("QUORVAN_BENCH_SHORT") != nullptr;
  const char* only = std::getenv("QUORVAN_BENCH_ONLY");  // rows whose name holds this
  int missed = 0, rows = 0;
  for (const auto& set : sets) {
    std::printf("\n%-56s %-16s %7s %7s %5s %8s %8s\n", set.name.c_str(), "speech s", "buckets", "DER", "goal",
                "wall s", "peak MB");
    for (const auto& c : calls) {
      if (skipLong && c.seconds > 600) continue;
      if (only && c.name.find(only) == std::string::npos) continue;
      if (*std::max_element(c.order.begin(), c.order.end()) >= int(set.voices.size())) continue;  // no pitched voice
      std::vector<Turn> turns;
      std::vector<double> spoken;
      {
        auto audio = script(set.voices, c.order, c.gainDb, c.capSeconds, c.seconds, c.scriptSeed, c.swingDb, turns,
                            spoken);
        overLine(audio, c.line);
        quorvan::speech::writeWav16k((dir / "call.wav").string(), audio);
      }
      if (const char* keep = std::getenv("QUORVAN_BENCH_DUMP")) {  // each row's call and script, kept
        const auto stem = fs::path(keep) / std::to_string(rows);
        fs::copy_file(dir / "call.wav", stem.string() + ".wav", fs::copy_options::overwrite_existing);
        nlohmann::json doc = {{"name", set.name + ": " + c.name}, {"seconds", c.seconds}};
        for (const auto& t : turns) doc["turns"].push_back({t.start, t.end, t.voice});
        std::ofstream(stem.string() + ".json") << doc.dump();
      }
      ::setenv("DIRAZ_SEED", std::to_string(c.seed).c_str(), 1);
      const char* tool = std::getenv("QUORVAN_BENCH_DIARIZE");  // another build of the tool
      const Run d = pinned({tool ? tool : QUORVAN_DIARIZE_BINARY, (dir / "call.wav").string(), "--models", models}, dir);
      ++rows;
      if (d.status != 0) {
        std::printf("%-56s diarize exited %d  MISSED\n", c.name.c_str(), d.status);
        ++missed;
        continue;
      }
      const auto report = nlohmann::json::parse(d.out);
      std::set<std::string> ids;
      for (const auto& s : report["buckets"]) ids.insert(s["bucketId"].get<std::string>());
      // A voice past the third is the first one at another pitch: one speaker.
      std::set<int> speakers;
      for (int v : c.order) speakers.insert(v >= 3 ? 0 : v);
      const int used = int(speakers.size());
      // The DER maps voice indexes; a one-voice row speaks one of the set's voices.
      std::vector<Turn> scored = turns;
      if (used == 1)
        for (auto& t : scored) t.voice = 0;
      std::string heard;  // each speaker's seconds of speech
      std::vector<double> of(3, 0);
      for (std::size_t v = 0; v < spoken.size(); ++v) of[v >= 3 ? 0 : v] += spoken[v];
      for (int v : speakers) heard += (heard.empty() ? "" : "/") + std::to_string(int(std::lround(of[std::size_t(v)])));
      const double e = der(report["buckets"], scored, c.seconds, used == 1 ? 1 : 3);
      // Where every voice speaks for 7 s or more, each must be a bucket of its own, and
      // no more buckets than voices: a voice merged into another, or one voice split in
      // two, is a fault the error rate alone hides when the voice speaks little.
      const bool counted = std::all_of(speakers.begin(), speakers.end(), [&](int v) { return of[std::size_t(v)] >= 7; });
      const bool countOk = used == 1 ? ids.size() == 1 : !counted || int(ids.size()) == used;
      const bool ok = e <= goal && countOk;
      missed += !ok;
      std::printf("%-56s %-16s %7zu %6.1f%% %4.0f%% %8.1f %8.0f%s\n", c.name.c_str(), heard.c_str(), ids.size(),
                  100 * e, 100 * goal, d.wall, d.maxRssMB, ok ? "" : countOk ? "  MISSED" : "  MISSED (buckets)");
      std::fflush(stdout);
    }
  }
  std::printf("\n%d of %d rows meet the goal\n", rows - missed, rows);
}

// 16-bit mono WAV at any rate, brought to 16 kHz with a windowed-sinc low-pass (espeak-ng
// speaks at 22.05 kHz).
Samples readAt16k(const fs::path& wav) {
  const int fd = ::open(wav.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + wav.string());
  const auto info = quorvan::speech::WavFile::parseHeader(fd);
  std::vector<std::int16_t> raw(info.dataSize / 2);
  const auto got = ::pread(fd, raw.data(), raw.size() * 2, off_t(info.dataOffset));
  ::close(fd);
  if (got < 0 || info.channels != 1 || info.bitsPerSample != 16) throw std::runtime_error("not 16-bit mono: " + wav.string());
  raw.resize(std::size_t(got) / 2);
  if (info.sampleRate == 16000) return raw;
  const double ratio = double(info.sampleRate) / 16000, cutoff = std::min(1.0, 1 / ratio) * 0.95;
  const int half = 24;
  Samples out(std::size_t(double(raw.size()) / ratio));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double at = double(i) * ratio;
    const auto centre = static_cast<long>(at);
    double acc = 0;
    for (long k = centre - half * long(ratio) - 1; k <= centre + half * long(ratio) + 1; ++k) {
      if (k < 0 || std::size_t(k) >= raw.size()) continue;
      const double t = (double(k) - at) * cutoff;
      const double w = std::fabs(t) > half ? 0 : 0.5 + 0.5 * std::cos(M_PI * t / half);
      acc += double(raw[std::size_t(k)]) * cutoff * (t == 0 ? 1 : std::sin(M_PI * t) / (M_PI * t)) * w;
    }
    out[i] = static_cast<std::int16_t>(std::clamp(acc, -32767.0, 32767.0));
  }
  return out;
}

// `pitch`: espeak-ng's 0-99 (its own default is 50), or -1 for the voice's own.
Samples espeak(const std::string& voice, const std::string& text, const fs::path& dir, int pitch = -1) {
  const auto wav = dir / "espeak.wav";
  const auto txt = dir / "espeak.txt";
  std::ofstream(txt) << text;
  const std::string cmd = "espeak-ng -v " + voice + (pitch >= 0 ? " -p " + std::to_string(pitch) : "") + " -f '" +
                          txt.string() + "' -w '" + wav.string() + "'";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("espeak-ng failed; install it with apt-get install espeak-ng");
  return readAt16k(wav);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "--measure") return measure(argv + 2);
  const bool skipLong = argc > 1 && std::string(argv[1]) == "--skip-long";
  const fs::path dir = fs::temp_directory_path() / ("quorvan-bench-speech-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string models = (dir / "diraz").string();
  quorvan::speech::DirazModels::writeBuiltIn(models);

  std::vector<Samples> slt, rms;
  for (const auto& s : sentences) {
    slt.push_back(speak("slt", s, dir));
    rms.push_back(speak("rms", s, dir));
  }
  if (argc > 1 && std::string(argv[1]) == "--der") {
    // espeak-ng's voices: QUORVAN_BENCH_ESPEAK=a,b,c tries others.
    std::vector<std::string> names = {"en-us", "en-us+f3", "en-us+m7"};
    if (const char* other = std::getenv("QUORVAN_BENCH_ESPEAK")) {
      names.clear();
      std::stringstream list(other);
      for (std::string v; std::getline(list, v, ',');) names.push_back(v);
      if (names.size() != 3) throw std::runtime_error("QUORVAN_BENCH_ESPEAK names three voices");
    }
    // After the three voices, the first one lower and higher (flite's voices keep
    // their own pitch, so its set has none).
    std::vector<std::vector<Samples>> spoken(names.size() + 2);
    std::vector<Samples> awb;
    for (const auto& s : sentences) {
      awb.push_back(speak("awb", s, dir));
      for (std::size_t v = 0; v < names.size(); ++v) spoken[v].push_back(espeak(names[v], s, dir));
      spoken[names.size()].push_back(espeak(names[0], s, dir, 35));
      spoken[names.size() + 1].push_back(espeak(names[0], s, dir, 68));
    }
    std::vector<std::vector<Samples>> flite = {rms, slt, awb};
    for (auto* set : {&flite, &spoken})
      for (auto& v : *set) levelled(v);
    std::string title = "espeak-ng (";
    for (const auto& v : names) title += v + (&v == &names.back() ? ")" : ", ");
    derTable({{"flite (rms, slt, awb)", flite}, {title, spoken}}, dir, models);
    if (!std::getenv("QUORVAN_BENCH_KEEP")) fs::remove_all(dir);
    return 0;
  }

  // Transcription: 60 s of one voice reading the sentences in turn.
  Samples minute;
  std::string reference;
  for (std::size_t i = 0; minute.size() < 60 * 16000; ++i) {
    const auto& s = (i % 2 == 0 ? slt : rms)[i % sentences.size()];
    if (minute.size() + s.size() > 60 * 16000) break;
    minute.insert(minute.end(), s.begin(), s.end());
    minute.insert(minute.end(), 8000, 0);
    reference += sentences[i % sentences.size()] + " ";
  }
  minute.resize(60 * 16000, 0);
  quorvan::speech::writeWav16k((dir / "minute.wav").string(), minute);
  quorvan::speech::writeWav16k((dir / "blank.wav").string(), Samples(16000, 0));
  // QUORVAN_BENCH_TRANSCRIBE names other builds of the tool (separated by ':'), measured
  // in the same run over the same minute: the baselines beside this build's figures.
  std::vector<std::pair<std::string, std::string>> transcribers{{"this build", QUORVAN_TRANSCRIBE_BINARY}};
  if (const char* others = std::getenv("QUORVAN_BENCH_TRANSCRIBE")) {
    std::stringstream list(others);
    for (std::string other; std::getline(list, other, ':');)
      if (!other.empty()) transcribers.push_back({other, other});
  }
  for (const auto& [label, tool] : transcribers) {
    const Run load = pinned({tool, (dir / "blank.wav").string()}, dir);
    const Run t = pinned({tool, (dir / "minute.wav").string()}, dir);
    std::string heard;
    if (t.status == 0) {
      const auto report = nlohmann::json::parse(t.out);
      for (const auto& row : report["rows"]) heard += row["text"].get<std::string>() + " ";
    }
    if (t.status != 0) std::printf("transcribe exited %d\n", t.status);
    std::printf("transcribe 60 s (one core, %s): wall %.2f s, cpu %.2f s, RTF %.3f (%.3f without the %.2f s model "
                "load), cpu RTF %.3f, WER %.3f\n",
                label.c_str(), t.wall, t.cpu, t.wall / 60, (t.wall - load.wall) / 60, load.wall, t.cpu / 60,
                wer(reference, heard));
  }

  auto diarize = [&](double minutes) {
    std::vector<Turn> turns;
    quorvan::speech::writeWav16k((dir / "meeting.wav").string(), conversation(slt, rms, minutes * 60, turns));
    const Run d = pinned({QUORVAN_DIARIZE_BINARY, (dir / "meeting.wav").string(), "--models", models}, dir);
    std::set<std::string> ids;
    std::size_t spans = 0;
    double agree = 0;
    if (d.status == 0) {
      const auto report = nlohmann::json::parse(d.out);
      agree = agreement(report["buckets"], turns);
      for (const auto& s : report["buckets"]) {
        ids.insert(s["bucketId"].get<std::string>());
        ++spans;
      }
    }
    std::printf("diarize %.0f min two voices (one core): status %d, wall %.1f s, cpu %.1f s, peak %.0f MB, "
                "%zu buckets, %zu spans (%zu turns), %.1f%% of span time on the right voice\n",
                minutes, d.status, d.wall, d.cpu, d.maxRssMB, ids.size(), spans, turns.size(), 100 * agree);
  };
  if (std::getenv("QUORVAN_BENCH_ONLY_T")) return 0;
  diarize(30);
  if (!skipLong) diarize(120);
  if (!std::getenv("QUORVAN_BENCH_KEEP")) fs::remove_all(dir);
}
