#include "SpeechHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <random>

#include "Fixtures/TempDir.h"
#include "QuorvanSpeech/Audio/WavFile.h"
#include "QuorvanSpeech/Diarize/DirazModels.h"

extern char** environ;

namespace quorvan::speech::testing {

ToolResult runTool(const std::vector<std::string>& args, const std::filesystem::path& dir,
                   const std::map<std::string, std::string>& extraEnv, double timeoutSeconds) {
  const auto outPath = dir / "tool.out", errPath = dir / "tool.err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const auto& [k, v] : extraEnv) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ToolResult r;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    const pid_t got = ::wait4(pid, &status, timeoutSeconds > 0 ? WNOHANG : 0, &usage);
    if (got == pid || (got < 0 && errno != EINTR)) break;
    if (got == 0 && std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      r.timedOut = true;
      timeoutSeconds = 0;  // wait for it now
    } else if (got == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  r.maxRssKb = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = quorvan::testing::readFile(outPath);
  r.err = quorvan::testing::readFile(errPath);
  return r;
}

std::optional<std::vector<std::int16_t>> speak(const std::string& voice, const std::string& text,
                                               const std::filesystem::path& scratch) {
  const auto wav = scratch / ("flite-" + voice + ".wav");
  const auto txt = scratch / ("flite-" + voice + ".txt");
  quorvan::testing::writeFile(txt, text);
  const auto r = runTool({"/usr/bin/flite", "-voice", voice, "-f", txt.string(), "-o", wav.string()}, scratch);
  if (r.status != 0) return std::nullopt;
  // flite writes a plain 44-byte header; the rate decides whether we resample.
  const std::string bytes = quorvan::testing::readFile(wav);
  if (bytes.size() < 44) return std::nullopt;
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
  };
  const std::uint32_t rate = u32(24);
  std::vector<std::int16_t> in((bytes.size() - 44) / 2);
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<std::int16_t>(std::uint8_t(bytes[44 + 2 * i]) | std::uint8_t(bytes[45 + 2 * i]) << 8);
  if (rate == 16000 || in.empty()) return in;
  const double step = double(rate) / 16000.0;
  std::vector<std::int16_t> out(static_cast<std::size_t>(double(in.size()) / step));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double at = double(i) * step;
    const auto k = static_cast<std::size_t>(at);
    const double f = at - double(k);
    const double a = in[k], b = in[std::min(k + 1, in.size() - 1)];
    out[i] = static_cast<std::int16_t>(std::lrint(a + (b - a) * f));
  }
  return out;
}

std::vector<std::string> normalizedWords(const std::string& text) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      cur += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!cur.empty()) {
      words.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) words.push_back(cur);
  return words;
}

double wordErrorRate(const std::string& reference, const std::string& hypothesis) {
  const auto r = normalizedWords(reference), h = normalizedWords(hypothesis);
  std::vector<std::size_t> prev(h.size() + 1), cur(h.size() + 1);
  for (std::size_t j = 0; j <= h.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= r.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= h.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (r[i - 1] == h[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  return r.empty() ? 0.0 : double(prev[h.size()]) / double(r.size());
}

std::string transcribeTool() { return QUORVAN_TRANSCRIBE_BINARY; }
std::string diarizeTool() { return QUORVAN_DIARIZE_BINARY; }

std::string modelsIn(const std::filesystem::path& dir) {
  const auto folder = (dir / "diraz").string();
  DirazModels::writeBuiltIn(folder);
  return folder;
}

Matrix voices(int perVoice, int k, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0, 0.35f);
  std::vector<float> data;
  for (int i = 0; i < perVoice * k; ++i)
    for (int c = 0; c < 192; ++c) data.push_back((c % k == i % k ? 1.0f : 0.0f) + noise(rng));
  return Matrix(perVoice * k, 192, std::move(data));
}

}  // namespace quorvan::speech::testing
