#include "Platforms/Linux/TranscribeLinux/LiveTranscribeHelper.h"

#include <locale>
#include <sstream>

#include "QuorvanEngine/Trace.h"

namespace quorvan::platform {

namespace {

std::string number(double v) {
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << v;
  return s.str();
}

}  // namespace

std::vector<std::string> LiveTranscribeHelper::arguments(const std::string& wav,
                                                         const std::optional<engine::MicFloor>& micFloor,
                                                         const std::string& progress) const {
  std::vector<std::string> args{toolPath_, wav};
  if (micFloor) {
    args.insert(args.end(), {"--mic-floor", number(micFloor->minSpeechSeconds), number(micFloor->vadMinDurationOn),
                             number(micFloor->vadMinDurationOff)});
    if (!modelsDir_.empty()) args.insert(args.end(), {"--models", modelsDir_});
  }
  if (!progress.empty()) args.insert(args.end(), {"--progress", progress});
  return args;
}

namespace {

std::string quoted(const ToolRun& run) {
  return " \u2014 stdout head: " + toolOutputHead(run.output, 200) + " \u2014 stderr tail: " +
         toolErrorTail(run.errorTail, 400);
}

}  // namespace

engine::HelperOutcome LiveTranscribeHelper::transcribe(const std::string& wav, double timeout,
                                                       const std::optional<engine::MicFloor>& micFloor,
                                                       const std::string& progress) {
  const ToolRun run = runTool(arguments(wav, micFloor, progress), timeout, graceSeconds_, maxReportBytes, ToolMode::tool,
                                speechToolEnvironment());
  if (run.notInstalled) {
    engine::Trace::log("transcribe", [&] {
      return "helper binary not found at " + toolPath_ + " \u2014 no-op (segment stays recorded)";
    });
    return {2, std::nullopt};  // wait without losing an attempt
  }
  if (run.spawnFailed) {
    engine::Trace::log("transcribe", [&] { return "helper spawn failed: " + toolPath_; });
    return {spawnFailedStatus, std::nullopt};
  }
  if (run.timedOut) {
    engine::Trace::log("transcribe", [&] {
      return "helper TIMED OUT after " + std::to_string(static_cast<long long>(timeout)) + "s (TERM\u2192KILL)" +
             quoted(run);
    });
    return {timedOutStatus, std::nullopt};
  }
  faults_.report(modelFault("quorvan-transcribe", run));
  auto report = run.exitCode == 0 && !run.overflow ? engine::TranscribeReport::decode(run.output) : std::nullopt;
  if (!report) {
    engine::Trace::log("transcribe", [&] { return "helper exit " + std::to_string(run.exitCode) + quoted(run); });
    return {run.exitCode, std::nullopt};
  }
  return {0, std::move(report)};
}

}  // namespace quorvan::platform
