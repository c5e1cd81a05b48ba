// LiveMeetingDiarizer: the live MeetingDiarizer. Joins a meeting's far-end segments (in
// segment order, leaving out those with no audio or an empty one) into one private
// scratch WAV "qv-diarize-<uuid>.wav", runs the diarization tool on it at low priority
// (`nice -n 10 <tool> <wav> [--models <folder>]`) as a bounded child process, reads its
// report and maps the spans back to the meeting's clock. Audio that is there but cannot
// be read (a store read that throws, bytes that are no WAV) fails the run: left out,
// the meeting would be marked done and that audio deleted unheard. Likewise a report
// whose processed seconds fall short of the joined file's length is a failed run, never
// an empty meeting. Statuses of its own: 2 when the tool is not installed, 1 when the
// segments cannot be read, the file cannot be built or the tool cannot start, 124 when
// the run was stopped at its deadline. The scratch file is removed on every path.
// A run that found its models missing (modelFault) goes to the daemon log, once per fault.
// burnThemAudio deletes only verified far-end audio, and only when deletion is armed.
#pragma once

#include <memory>
#include <string>

#include "Platforms/Linux/TranscribeLinux/ToolProcess.h"
#include "QuorvanEngine/Transcribe/MeetingDiarizer.h"

namespace quorvan::engine {
class DataStore;
}

namespace quorvan::platform {

class LiveMeetingDiarizer final : public engine::MeetingDiarizer {
 public:
  static constexpr std::int32_t failedStatus = 1;
  static constexpr std::int32_t timedOutStatus = 124;
  // How far the tool's processed seconds may fall short of the joined file's length.
  static constexpr double processedToleranceSeconds = 0.5;

  LiveMeetingDiarizer(engine::DataStore& data, std::string toolPath, std::string scratch, bool mediaDeletionArmed,
                      double graceSeconds = 5, std::string modelsDir = {}, FaultLog::Sink onFault = {})
      : data_(data),
        toolPath_(std::move(toolPath)),
        scratch_(std::move(scratch)),
        armed_(mediaDeletionArmed),
        graceSeconds_(graceSeconds),
        modelsDir_(std::move(modelsDir)),
        faults_(std::move(onFault)) {}

  engine::DiarizeOutcome diarize(const std::string& meeting, double timeout) override;
  void burnThemAudio(const std::string& meeting) override;

 private:
  engine::DataStore& data_;
  std::string toolPath_;
  std::string scratch_;
  bool armed_;
  double graceSeconds_;
  std::string modelsDir_;  // empty: the tool's default folder
  FaultLog faults_;
};

}  // namespace quorvan::platform
