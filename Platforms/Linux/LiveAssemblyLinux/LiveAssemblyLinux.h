// The live runner on Linux: the desktop sensors over the X display (windows, the three
// cameras, text recognition, thumbnails, the terminal agent sensor), machine sensing
// (input idle time, display-awake inhibitors, logind lock and sleep signals) and the
// readers of the agents' transcript files and databases under one home folder.
// The window workspace reader and the browser favicon source have no Linux
// implementation yet; the runner goes without them.
#pragma once

#include <memory>
#include <string>

#include "QuorvanEngineLive/LiveRunnerAssembly.h"

namespace quorvan::platform {

// The Linux sensors, reading the agents' files under `home` (the user's home folder
// when empty).
live::LiveSensorFactory linuxSensors(std::string home = {});

// The runner over those sensors: what the daemon's entry passes as its runner factory.
std::shared_ptr<live::AssembledLiveRunner> assembleLiveRunner(live::LiveRunnerInputs inputs,
                                                              live::LiveAssemblyOptions options = {},
                                                              std::string home = {});

}  // namespace quorvan::platform
