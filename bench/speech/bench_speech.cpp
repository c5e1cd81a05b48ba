// Speed and memory of the speech tools, each run as the built program pinned to one
// core: transcription real-time factor on 60 s of flite speech (with its word error
// rate), diarization of 30 minutes of two alternating voices (time, peak memory,
// buckets) and the time for 2 hours. Prints its figures; a small driver, not a test.
// With --der, the table of diarization error rates instead: calls of two and three
// flite voices (rms, a low male voice; slt, a high female one; awb, another male one)
// at several lengths and relative gains, each scored frame by frame (10 ms, a 0.25 s
// collar around every turn's edges) under the best one-to-one mapping of buckets to
// voices: missed speech, false alarm and confusion over the scripted speech time.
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

Run pinned(const std::vector<std::string>& args, const fs::path& dir) {
  const auto outPath = dir / "bench.out";
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    ::sched_setaffinity(0, sizeof one, &one);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(out, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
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
  r.maxRssMB = double(use.ru_maxrss) / 1024.0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

const std::vector<std::string> sentences = {
    "Good morning everyone and thank you for joining the weekly planning meeting.",
    "The first item on the agenda is the budget for the new project.",
    "We spent less than we planned in the last quarter, which gives us some room.",
    "I would like to hire two more engineers before the end of the year.",
    "The testing team needs another week to finish the release checks.",
    "Please send me the notes from the customer call on Tuesday.",
    "We should move the design review to Thursday afternoon.",
    "The new office will open in March if the building work stays on schedule.",
    "Let us keep the meeting short and come back to the open questions next week.",
    "Thank you all, I will share the summary and the action items tonight.",
};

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

// A scripted call: sentences of the voices in `order` (voice indexes, cycled), each at
// its gain (dB), until `seconds`; a voice with a cap stops speaking after that many
// seconds of speech.
Samples script(const std::vector<std::vector<Samples>>& voices, const std::vector<int>& order,
               const std::vector<double>& gainDb, const std::vector<double>& capSeconds, double seconds,
               std::vector<Turn>& turns) {
  Samples out;
  const auto limit = static_cast<std::size_t>(seconds * 16000);
  std::vector<double> spoken(voices.size(), 0);
  std::vector<std::size_t> next(voices.size(), 0);
  for (std::size_t i = 0; out.size() < limit; ++i) {
    const int v = order[i % order.size()];
    if (capSeconds[std::size_t(v)] > 0 && spoken[std::size_t(v)] >= capSeconds[std::size_t(v)]) continue;
    const auto& s = voices[std::size_t(v)][next[std::size_t(v)]++ % voices[std::size_t(v)].size()];
    const double g = std::pow(10.0, gainDb[std::size_t(v)] / 20);
    const std::size_t at = out.size();
    for (auto x : s) out.push_back(static_cast<std::int16_t>(std::clamp(double(x) * g, -32767.0, 32767.0)));
    turns.push_back({double(at) / 16000, double(out.size()) / 16000, v});
    spoken[std::size_t(v)] += double(s.size()) / 16000;
    out.insert(out.end(), 8000, 0);
    if (i > 100000) break;
  }
  out.resize(limit);
  turns.erase(std::remove_if(turns.begin(), turns.end(), [&](const Turn& t) { return t.start >= seconds; }),
              turns.end());
  for (auto& t : turns) t.end = std::min(t.end, seconds);
  return out;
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

void derTable(const std::vector<std::vector<Samples>>& voices, const fs::path& dir, const std::string& models) {
  struct Call {
    const char* name;
    std::vector<int> order;
    std::vector<double> gainDb, capSeconds;
    double seconds;
    double goal;
  };
  const std::vector<Call> calls = {
      {"2 voices, 1 min, 0 dB", {0, 1}, {0, 0, 0}, {0, 0, 0}, 60, 0.15},
      {"2 voices, 3 min, 0 dB", {0, 1}, {0, 0, 0}, {0, 0, 0}, 180, 0.15},
      {"2 voices, 5 min, 0 dB", {0, 1}, {0, 0, 0}, {0, 0, 0}, 300, 0.15},
      {"2 voices, 3 min, second -12 dB", {0, 1}, {0, -12, 0}, {0, 0, 0}, 180, 0.15},
      {"2 voices, 3 min, second +6 dB", {0, 1}, {0, 6, 0}, {0, 0, 0}, 180, 0.15},
      {"2 voices, both -20 dB, 3 min", {0, 1}, {-20, -20, 0}, {0, 0, 0}, 180, 0.15},
      {"2 voices, 130 s, 16 s of the second", {0, 0, 0, 1}, {0, 0, 0}, {0, 16, 0}, 130, 0.15},
      {"2 voices, 130 s, 10 s of the second", {0, 0, 0, 1}, {0, 0, 0}, {0, 10, 0}, 130, 0.15},
      {"3 voices, 3 min, 0 dB", {0, 1, 2}, {0, 0, 0}, {0, 0, 0}, 180, 0.15},
      {"3 voices, 5 min, 0 dB", {0, 1, 2}, {0, 0, 0}, {0, 0, 0}, 300, 0.15},
      {"2 voices, 30 min, 0 dB", {0, 1}, {0, 0, 0}, {0, 0, 0}, 1800, 0.15},
      {"2 voices, 2 hours, 0 dB", {0, 1}, {0, 0, 0}, {0, 0, 0}, 7200, 0.15},
  };
  std::printf("%-40s %8s %8s %6s\n", "call (rms, slt, awb)", "buckets", "DER", "goal");
  for (const auto& c : calls) {
    if (std::getenv("QUORVAN_BENCH_SHORT") && c.seconds > 600) continue;
    std::vector<Turn> turns;
    quorvan::speech::writeWav16k((dir / "call.wav").string(), script(voices, c.order, c.gainDb, c.capSeconds, c.seconds, turns));
    const Run d = pinned({QUORVAN_DIARIZE_BINARY, (dir / "call.wav").string(), "--models", models}, dir);
    if (d.status != 0) {
      std::printf("%-40s diarize exited %d\n", c.name, d.status);
      continue;
    }
    const auto report = nlohmann::json::parse(d.out);
    std::set<std::string> ids;
    for (const auto& s : report["buckets"]) ids.insert(s["bucketId"].get<std::string>());
    int used = 0;
    for (int v : c.order) used = std::max(used, v + 1);
    const double e = der(report["buckets"], turns, c.seconds, used);
    std::printf("%-40s %8zu %7.1f%% %5.0f%%%s\n", c.name, ids.size(), 100 * e, 100 * c.goal, e <= c.goal ? "" : "  MISSED");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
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
    std::vector<Samples> awb;
    for (const auto& s : sentences) awb.push_back(speak("awb", s, dir));
    derTable({rms, slt, awb}, dir, models);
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
  const Run load = pinned({QUORVAN_TRANSCRIBE_BINARY, (dir / "blank.wav").string()}, dir);
  const Run t = pinned({QUORVAN_TRANSCRIBE_BINARY, (dir / "minute.wav").string()}, dir);
  std::string heard;
  if (t.status == 0) {
    const auto report = nlohmann::json::parse(t.out);
    for (const auto& row : report["rows"]) heard += row["text"].get<std::string>() + " ";
  }
  if (t.status != 0) std::printf("transcribe exited %d\n", t.status);
  std::printf("transcribe 60 s (one core): wall %.2f s, RTF %.3f (%.3f without the %.2f s model load), "
              "cpu RTF %.3f, WER %.3f\n",
              t.wall, t.wall / 60, (t.wall - load.wall) / 60, load.wall, t.cpu / 60, wer(reference, heard));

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
