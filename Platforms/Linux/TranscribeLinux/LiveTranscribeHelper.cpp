#include "Platforms/Linux/TranscribeLinux/LiveTranscribeHelper.h"

#include <locale>
#include <sstream>

#include "Platforms/Linux/TranscribeLinux/ToolProcess.h"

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
                                                         const std::optional<engine::MicFloor>& micFloor) const {
  std::vector<std::string> args{toolPath_, wav};
  if (micFloor) {
    args.insert(args.end(), {"--mic-floor", number(micFloor->minSpeechSeconds), number(micFloor->vadMinDurationOn),
                             number(micFloor->vadMinDurationOff)});
    if (!modelsDir_.empty()) args.insert(args.end(), {"--models", modelsDir_});
  }
  return args;
}

engine::HelperOutcome LiveTranscribeHelper::transcribe(const std::string& wav, double timeout,
                                                       const std::optional<engine::MicFloor>& micFloor) {
  const ToolRun run = runTool(arguments(wav, micFloor), timeout, graceSeconds_, maxReportBytes);
  if (run.notInstalled) return {2, std::nullopt};  // wait without losing an attempt
  if (run.spawnFailed) return {spawnFailedStatus, std::nullopt};
  if (run.timedOut) return {timedOutStatus, std::nullopt};
  if (run.exitCode != 0 || run.overflow) return {run.exitCode, std::nullopt};
  return {0, engine::TranscribeReport::decode(run.output)};
}

}  // namespace quorvan::platform
