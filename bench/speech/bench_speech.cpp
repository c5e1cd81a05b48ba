// Speed and memory of the speech tools, each run as the built program pinned to one
// core: transcription real-time factor on 60 s of flite speech (with its word error
// rate), diarization of 30 minutes of two alternating voices (time, peak memory,
// buckets) and the time for 2 hours. Prints its figures; a small driver, not a test.
//
//   quorvan_bench_speech [--skip-long]
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
