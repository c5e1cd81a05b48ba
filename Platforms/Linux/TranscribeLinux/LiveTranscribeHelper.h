// LiveTranscribeHelper: the live TranscribeHelper. Runs the transcription tool once
// per call as a child process, from an argument vector (never through a shell):
//   <tool> <wav> [--mic-floor <minSpeech> <vadOn> <vadOff> [--models <folder>]] [--progress <file>]
// and reads its report from standard output (bounded in size). The child runs in its
// own process group; at the deadline the group gets SIGTERM and, after a grace period,
// SIGKILL, and is always reaped, so no run outlives its call; something it left
// running that still holds its output does not hold the call past the tool's exit.
// Failed runs are logged with the head of the output and the tail of standard error; a
// run that found a model missing (modelFault) goes to the daemon log, once per fault.
// Outcomes of its own:
// status 2 when the tool is not installed (the segment waits without losing an
// attempt), timedOutStatus for a run stopped at its deadline, 128 + the signal for a
// tool killed by a signal, spawnFailedStatus when the system refused to start it.
// One call at a time per object (the work lane); holds no state between calls.
#pragma once

#include <string>
#include <vector>

#include "Platforms/Linux/TranscribeLinux/ToolProcess.h"
#include "QuorvanEngine/Transcribe/TranscribeHelper.h"

namespace quorvan::platform {

class LiveTranscribeHelper final : public engine::TranscribeHelper {
 public:
  static constexpr std::int32_t timedOutStatus = 124;
  static constexpr std::int32_t spawnFailedStatus = 71;
  static constexpr double defaultGraceSeconds = 5;
  // Larger output is not a report: reading stops and the run counts as unreadable.
  static constexpr std::size_t maxReportBytes = 64u << 20;

  // modelsDir: the speaker-model folder the speech floor reads (empty: the tool's default).
  explicit LiveTranscribeHelper(std::string toolPath, double graceSeconds = defaultGraceSeconds,
                                std::string modelsDir = {}, FaultLog::Sink onFault = {})
      : toolPath_(std::move(toolPath)),
        graceSeconds_(graceSeconds),
        modelsDir_(std::move(modelsDir)),
        faults_(std::move(onFault)) {}

  using engine::TranscribeHelper::transcribe;
  engine::HelperOutcome transcribe(const std::string& wav, double timeout,
                                   const std::optional<engine::MicFloor>& micFloor,
                                   const std::string& progress) override;

  // The argument vector of one run (argv[0] is the tool's path).
  std::vector<std::string> arguments(const std::string& wav, const std::optional<engine::MicFloor>& micFloor,
                                     const std::string& progress = {}) const;

 private:
  std::string toolPath_;
  double graceSeconds_;
  std::string modelsDir_;
  FaultLog faults_;
};

}  // namespace quorvan::platform
