#include "QuorvanSpeech/Diarize/DiarizeTool.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "QuorvanEngine/Transcribe/DiarizeReport.h"
#include "QuorvanSpeech/Audio/WavFile.h"
#include "QuorvanSpeech/Diarize/DevModes.h"
#include "QuorvanSpeech/Diarize/DirazDiarizer.h"
#include "QuorvanSpeech/Diarize/LinAlg.h"
#include "QuorvanSpeech/Tool/OrphanGuard.h"
#include "QuorvanSpeech/Tool/ToolExit.h"
#include "QuorvanSpeech/Tool/Wire.h"

namespace quorvan::speech::DiarizeTool {

std::uint64_t seedFrom(const char* text) {
  if (!text || !*text) return DirazDiarizer::fixedSeed;
  std::string_view s(text);
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return DirazDiarizer::fixedSeed;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || (negative && v != 0)) return DirazDiarizer::fixedSeed;
  return v;
}

void run(const std::vector<std::string>& args) {
  Wire::claim();
  OrphanGuard::arm(name, ::getppid());
  LinAlg::singleThreaded();
  if (!args.empty() && args.front() == "--orphan-selftest") orphanSelfTest();
  if (args.empty()) die(name, ToolExit::usage, usageText);
  if (args.front() == "--contract-sample") {
    contractSample(engine::DiarizeReport{{{"SPEAKER_01", 0, 12.5}, {"SPEAKER_02", 12.5, 20}}, 20}.encode());
  }
  if (args.front() == "--parity" && args.size() >= 2) DevModes::parity(args[1]);
  if (args.front() == "--fbdump" && args.size() >= 2) DevModes::fbdump(args[1]);
  if (args.front() == "--seedsweep" && args.size() >= 3) DevModes::seedsweep(args[1], args[2]);

  const std::string& wav = args.front();
  std::error_code ec;
  if (!std::filesystem::exists(wav, ec)) die(name, ToolExit::usage, "no such WAV: " + wav);
  const std::string folder = DirazModels::directory(args);
  const auto models = DirazModels::resolve(folder);
  if (!models) die(name, ToolExit::modelNotReady, "diarization models not present at " + folder);
  double seconds = 0;
  try {
    seconds = WavFile(wav).durationSeconds();
  } catch (const std::exception& e) {
    die(name, ToolExit::failed, "could not read WAV duration " + wav + ": " + e.what());
  }
  engine::DiarizeReport report;
  report.processedSeconds = seconds;
  std::string text;
  try {
    for (const auto& s : DirazDiarizer::diarize(wav, *models, seedFrom(std::getenv("DIRAZ_SEED"))))
      report.buckets.push_back({s.bucketId, s.start, s.end});
    text = report.encode();
  } catch (const std::exception& e) {
    die(name, ToolExit::failed, "diarization failed for " + wav + ": " + e.what());
  }
  Wire::send(text);
  std::exit(0);
}

}  // namespace quorvan::speech::DiarizeTool
