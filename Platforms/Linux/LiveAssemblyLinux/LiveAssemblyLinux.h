// The live runner on Linux: the desktop sensors over the X display (windows, the three
// cameras, text recognition, thumbnails, the terminal agent sensor, the workspace
// reader), the accessibility bus and the browser classifier they share, machine sensing
// (input idle time, display-awake inhibitors, logind lock and sleep signals) and the
// readers of the agents' transcript files and databases under one home folder.
#pragma once

#include <memory>
#include <string>

#include "QuorvanEngineLive/LiveRunnerAssembly.h"

namespace quorvan::platform {

// The Linux sensors, reading the agents' files under `home` (the user's home folder
// when empty). `identity` (the user's capture rules) tells the workspace reader which
// agent tools an exclusion rule silences; none silences nothing.
live::LiveSensorFactory linuxSensors(std::string home = {},
                                     std::shared_ptr<const engine::IdentityPolicy> identity = nullptr);

// The speaker-model folder the daemon seeds at boot, under the user's data folder in
// force ($XDG_DATA_HOME, else ~/.local/share): handed to every speech tool by name, since
// the tools run with PATH and HOME alone and could not find a relocated one themselves.
std::string speakerModelsFolder();

// The transcription and diarization tools as the daemon runs them, given
// speakerModelsFolder(): the executables at the paths given (empty: beside this one).
struct SpeechTools {
  std::shared_ptr<engine::TranscribeHelper> transcriber;
  std::shared_ptr<engine::MeetingDiarizer> diarizer;
};
SpeechTools speechTools(engine::DataStore& data, const std::string& scratch, bool burnsOnVerify,
                        std::string transcribeTool = {}, std::string diarizeTool = {});

// The runner over those sensors: what the daemon's entry passes as its runner factory.
std::shared_ptr<live::AssembledLiveRunner> assembleLiveRunner(live::LiveRunnerInputs inputs,
                                                              live::LiveAssemblyOptions options = {},
                                                              std::string home = {});

}  // namespace quorvan::platform
