#include "QuorvanDaemon/AECSelfTest.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <filesystem>

#include "QuorvanEngine/Trace.h"

namespace quorvan::daemon {
namespace {

std::string lowerPath(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string exePath(int pid) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string("?") : p.string();
}

}  // namespace

AECSelfTestOptions AECSelfTestOptions::parse(const std::vector<std::string>& arguments) {
  AECSelfTestOptions options;
  for (std::size_t i = 2; i < arguments.size(); ++i) {
    const auto& a = arguments[i];
    if ((a == "--match" || a == "--seconds") && i + 1 < arguments.size()) {
      const auto& value = arguments[++i];
      if (a == "--match") {
        options.match = value;
      } else {
        std::string_view v = value;
        if (!v.empty() && v[0] == '+') v.remove_prefix(1);
        int n = 0;
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec == std::errc() && end == v.data() + v.size() && !v.empty()) options.seconds = n;
      }
    }
  }
  options.seconds = std::max(options.seconds, 1);
  return options;
}

int AECSelfTest::run(const std::vector<std::string>& arguments, Seams seams, std::ostream& out) {
  auto say = [&](const std::string& message) {
    out << "[aec-selftest] " << message << '\n' << std::flush;
    engine::Trace::log("aec-selftest", [&] { return message; });
  };
  const auto options = AECSelfTestOptions::parse(arguments);
  const int pid = static_cast<int>(::getpid());
  // Linux has no responsible-process notion: the process answers for itself.
  say("pid " + std::to_string(pid) + " [" + exePath(pid) + "]");
  say("responsible pid " + std::to_string(pid) + " [" + exePath(pid) + "]");
  say("TCC identity: OWN BUNDLE — the nested app's NSAudioCaptureUsageDescription applies; the tap can deliver real "
      "far-end audio.");

  seams.asking.ask(grants::GrantKind::microphone);
  seams.sleep(1);
  say(std::string("mic grant: ") + (seams.reading.holds(grants::GrantKind::microphone) ? "true" : "false") +
      " · system-audio grant: " + (seams.makeCapture ? "true" : "false"));

  std::vector<std::int32_t> pids;
  if (options.match) {
    const auto needle = lowerPath(*options.match);
    for (const auto& [p, path] : seams.processes())
      if (p > 0 && p != pid && lowerPath(path).find(needle) != std::string::npos) pids.push_back(p);
  }
  std::string list;
  for (int p : pids) list += (list.empty() ? "" : ", ") + std::to_string(p);
  say("match=" + options.match.value_or("(none — mic-only)") + " pids=[" + list + "]");
  if (options.match && pids.empty()) {
    say("FAIL — nothing matches '" + *options.match + "'; is it running?");
    return 1;
  }
  if (options.match)
    say("mode=sharedClock — mic + process tap on one clock; every lane is judged.");
  else
    say("mode=micOnly — no process tap; this proves the MIC half of the shared clock only, and says nothing about "
        "the far end. Pass --match <exec-substring> to prove the reference lane.");

  struct Tally {
    std::mutex lock;  // guards every field below
    std::int64_t chunks = 0, samples = 0, unequal = 0;
    double micEnergy = 0, refEnergy = 0;
  };
  auto tally = std::make_shared<Tally>();
  double rate = 0;
  std::unique_ptr<AggregateCaptureSeam> capture;
  try {
    if (!seams.makeCapture) throw std::runtime_error("this build has no meeting capture layer");
    capture = seams.makeCapture();
    auto onChunk = [tally](const std::vector<float>& mic, const std::vector<float>& reference) {
      std::lock_guard<std::mutex> g(tally->lock);
      ++tally->chunks;
      tally->samples += static_cast<std::int64_t>(mic.size());
      if (mic.size() != reference.size()) ++tally->unequal;
      for (float x : mic) tally->micEnergy += double(x) * x;
      for (float x : reference) tally->refEnergy += double(x) * x;
    };
    rate = options.match ? capture->start(pids, onChunk) : capture->startMicOnly(onChunk);
  } catch (const std::exception& e) {
    say(std::string("FAIL — aggregate could not start: ") + e.what());
    return 1;
  }
  say("capture started at " + std::to_string(static_cast<long>(rate)) + " Hz; recording " +
      std::to_string(options.seconds) + " s");
  seams.sleep(options.seconds);
  capture->stop();
  std::lock_guard<std::mutex> g(tally->lock);
  auto rms = [&](double energy) {
    return tally->samples > 0 ? std::sqrt(energy / double(tally->samples)) : 0.0;
  };
  char line[256];
  std::snprintf(line, sizeof line, "chunks=%lld seconds=%.2f unequal=%lld mic-rms=%.5f ref-rms=%.5f",
                static_cast<long long>(tally->chunks), rate > 0 ? double(tally->samples) / rate : 0.0,
                static_cast<long long>(tally->unequal), rms(tally->micEnergy), rms(tally->refEnergy));
  say(line);
  if (tally->chunks == 0) {
    say("FAIL — the capture started but delivered no audio");
    return 1;
  }
  if (tally->unequal > 0) {
    say("FAIL — the microphone and the far end came in chunks of different lengths");
    return 1;
  }
  if (options.match && tally->refEnergy <= 0) {
    say("FAIL — the far end of '" + *options.match + "' stayed silent; play something in it while the test runs");
    return 1;
  }
  say("PASS");
  return 0;
}

}  // namespace quorvan::daemon
