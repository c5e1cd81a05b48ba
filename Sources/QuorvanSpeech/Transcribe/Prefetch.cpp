#include "QuorvanSpeech/Transcribe/Prefetch.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "QuorvanSpeech/Diarize/DirazModels.h"
#include "QuorvanSpeech/Tool/ToolExit.h"
#include "QuorvanSpeech/Tool/Wire.h"
#include "QuorvanSpeech/Transcribe/PocketSphinxRecognizer.h"
#include "QuorvanSpeech/Transcribe/TranscribeTool.h"

namespace quorvan::speech::Prefetch {

namespace {

// The Debian package that brings the speech model.
constexpr const char* installHint = "pocketsphinx-en-us";

std::mutex lineLock;  // guards the wire: one line at a time

std::int64_t bytesUnder(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::int64_t total = 0;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const auto n = it->file_size(sizeError);
      if (!sizeError) total += static_cast<std::int64_t>(n);
    }
  }
  return total;
}

}  // namespace

void emit(const nlohmann::json& line) {
  // nlohmann's object keeps its keys sorted and never escapes "/".
  const std::string text = line.dump() + "\n";
  std::lock_guard<std::mutex> hold(lineLock);
  Wire::writeAll(Wire::handle(), text);
}

void run(const std::vector<std::string>& args) {
  std::signal(SIGPIPE, SIG_IGN);
  bool sample = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--contract-sample") {
      sample = true;
    } else if (args[i] == "--models" || args[i] == "--asr-models") {
      if (i + 1 >= args.size()) die(TranscribeTool::name, ToolExit::usage, "prefetch: " + args[i] + " needs a directory");
      ++i;
    } else {
      die(TranscribeTool::name, ToolExit::usage, "prefetch: unknown flag " + args[i]);
    }
  }
  using nlohmann::json;
  if (sample) {
    emit({{"component", "vad"}, {"dir", "/tmp/diraz"}, {"event", "done"}, {"present", true}});
    emit({{"component", "asr"}, {"dir", "/tmp/asr"}, {"event", "start"}});
    emit({{"component", "asr"}, {"event", "phase"}, {"fraction", 0.25}, {"op", 1}, {"phase", "downloading"}});
    emit({{"component", "asr"}, {"done", 232206625}, {"event", "bytes"}});
    emit({{"cached", false}, {"component", "asr"}, {"event", "done"}});
    emit({{"component", "asr"}, {"event", "failed"}, {"reason", "sample"}});
    emit({{"event", "done"}, {"ok", true}});
    std::exit(0);
  }
  const std::string speakerDir = DirazModels::directory(args);
  const bool present = DirazModels::resolve(speakerDir).has_value();
  emit({{"component", "vad"}, {"dir", speakerDir}, {"event", "done"}, {"present", present}});
  std::string asrDir = TranscribeTool::asrDirectory(args);
  // The model comes with the system's package: a folder of ours without it defers to it.
  if (!PocketSphinxRecognizer::modelsPresent(asrDir) &&
      PocketSphinxRecognizer::modelsPresent(PocketSphinxRecognizer::defaultModelDir))
    asrDir = PocketSphinxRecognizer::defaultModelDir;
  const bool cached = PocketSphinxRecognizer::modelsPresent(asrDir);
  emit({{"component", "asr"}, {"dir", asrDir}, {"event", "start"}});
  emit({{"component", "asr"}, {"done", bytesUnder(asrDir)}, {"event", "bytes"}});
  try {
    // The package's models are installed with it: loading them is the whole "fetch".
    emit({{"component", "asr"}, {"event", "phase"}, {"fraction", 0.0}, {"op", 1}, {"phase", "compiling"}});
    PocketSphinxRecognizer load(asrDir);
    emit({{"component", "asr"}, {"event", "phase"}, {"fraction", 1.0}, {"op", 1}, {"phase", "compiling"}});
  } catch (const std::exception& e) {
    emit({{"component", "asr"},
          {"event", "failed"},
          {"reason", std::string(e.what()) + " — install the " + std::string(installHint) + " package"}});
    emit({{"event", "done"}, {"ok", false}});
    std::exit(ToolExit::prefetchFailed);
  }
  emit({{"cached", cached}, {"component", "asr"}, {"event", "done"}});
  emit({{"event", "done"}, {"ok", present}});
  std::exit(present ? ToolExit::ok : ToolExit::speakerModelsAbsent);
}

}  // namespace quorvan::speech::Prefetch
