#include "QuorvanSpeech/Transcribe/TranscribeTool.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "QuorvanEngine/Transcribe/TranscribeReport.h"
#include "QuorvanSpeech/Audio/WavFile.h"
#include "QuorvanSpeech/Diarize/LinAlg.h"
#include "QuorvanSpeech/Tool/OrphanGuard.h"
#include "QuorvanSpeech/Tool/ToolExit.h"
#include "QuorvanSpeech/Tool/Wire.h"
#include "QuorvanSpeech/Transcribe/MicSpeechFloor.h"
#include "QuorvanSpeech/Transcribe/PocketSphinxRecognizer.h"
#include "QuorvanSpeech/Transcribe/Prefetch.h"
#include "QuorvanSpeech/Transcribe/StretchJournal.h"
#include "QuorvanSpeech/Transcribe/UtteranceRows.h"

namespace quorvan::speech::TranscribeTool {

namespace {

[[noreturn]] void fail(int status, const std::string& message) { die(name, status, message); }

engine::TranscribeReport sampleReport() {
  engine::TranscribeReport r;
  r.rows.push_back({1.5, "hello there", std::vector<engine::TranscribeWord>{{1.5, 1.9, "hello"}, {2.0, 2.4, "there"}}});
  r.rows.push_back({4.25, "contract holds", std::nullopt});
  r.processedSeconds = 12.75;
  r.micFloorDroppedSeconds = 0.5;
  return r;
}

}  // namespace

std::string asrDirectory(const std::vector<std::string>& args) {
  const std::filesystem::path fallback(PocketSphinxRecognizer::defaultModelDir);
  const auto it = std::find(args.begin(), args.end(), "--asr-models");
  if (it == args.end() || it + 1 == args.end()) return fallback.string();
  return (std::filesystem::path(*(it + 1)) / fallback.filename()).string();
}

void run(const std::vector<std::string>& args, const RecognizerFactory& make) {
  // The transcriber computes no linear algebra, but it links the diarizer's OpenBLAS,
  // whose threads, started as the library loads, spin on the processor until they time
  // out: a prefetch at each start of the menu app spent three times its own CPU on them
  // on a many-core machine, and on two cores they take a core from the programs beside
  // it. The pool is ended as the diarizer ends its own.
  LinAlg::singleThreaded();
  Wire::claim();
  if (args.empty() || args.front() != "prefetch") OrphanGuard::arm(name, ::getppid());
  if (!args.empty() && args.front() == "--orphan-selftest") orphanSelfTest();
  if (args.empty()) fail(ToolExit::usage, usageText);
  if (args.front() == "prefetch") Prefetch::run(args);
  if (args.front() == "--asr-floor") {
    Wire::writeAll(Wire::handle(), "0.3\n");
    std::exit(0);
  }
  if (args.front() == "--contract-sample") contractSample(sampleReport().encode());

  const std::string& wav = args.front();
  std::error_code ec;
  if (!std::filesystem::exists(wav, ec)) fail(ToolExit::usage, "no such WAV: " + wav);

  std::unique_ptr<Recognizer> recognizer;
  try {
    const std::string dir = asrDirectory(args);
    recognizer = make ? make(dir) : std::make_unique<PocketSphinxRecognizer>(dir);
  } catch (const std::exception& e) {
    fail(ToolExit::modelNotReady, std::string("model not ready (download/load failed): ") + e.what());
  }

  // The file stays open and is read a stretch at a time by the recogniser.
  std::unique_ptr<WavFile> file;
  double seconds = 0;
  try {
    file = std::make_unique<WavFile>(wav);
    seconds = file->durationSeconds();
  } catch (const std::exception& e) {
    fail(ToolExit::failed, "could not read WAV duration " + wav + ": " + e.what());
  }

  // The stretches an earlier run over this audio finished are taken as they were; a
  // progress file that cannot be opened only costs the resumption.
  std::unique_ptr<StretchJournal> journal;
  if (const auto it = std::find(args.begin(), args.end(), "--progress"); it != args.end() && it + 1 != args.end()) {
    try {
      journal = std::make_unique<StretchJournal>(*(it + 1));
    } catch (const std::exception& e) {
      Wire::writeAll(2, std::string(name) + ": " + e.what() + " \u2014 transcribing from the start, keeping no progress\n");
    }
  }

  Recognition result;
  try {
    result = recognizer->recognize(*file, journal.get());
  } catch (const std::exception& e) {
    fail(ToolExit::failed, "could not transcribe WAV " + wav + ": " + e.what());
  }
  const auto rows = timedUtteranceRows(result);
  auto floor = applyMicFloor(args, wav, rows);
  engine::TranscribeReport report{std::move(floor.rows), seconds, floor.droppedSeconds};
  std::string text;
  try {
    text = report.encode();
  } catch (const std::exception& e) {
    fail(ToolExit::failed, std::string("transcription failed: ") + e.what());
  }
  Wire::send(text);
  std::exit(0);
}

}  // namespace quorvan::speech::TranscribeTool
