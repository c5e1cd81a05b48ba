// LiveRunnerAssembly: builds the one live runner from the daemon's inputs and a
// platform's sensors. It wires the engine's loops (capture beat, window sweep, meeting
// reel, both transcript loops), the distillation driver and the chores, the privacy gate
// and the shared moment-id well, the frame, reel and name callbacks, and the rename
// passes of the agents' chats.
//
// Order: the three once-per-boot store steps come first (count the stored moments, close
// those left live, recover interrupted recordings), before any thread or sensor exists,
// so a failing read of the moments throws with nothing to clean up. Then the runner's
// queues start, the sensors are made for them and the loops are wired. A failure after
// that stops and joins everything before the error leaves. No timer runs until `start`.
#pragma once

#include <functional>
#include <optional>
#include <memory>
#include <vector>

#include "QuorvanEngine/Profile/Profile.h"
#include "QuorvanEngineLive/LiveRunner.h"
#include "QuorvanEngineLive/LiveRunnerInputs.h"
#include "QuorvanEngineLive/LiveSensors.h"

namespace quorvan::live {

struct LiveAssemblyOptions {
  LiveRunner::Clock clock;       // wall clock; the system's when absent
  LiveRunner::TraceLine trace;   // the diagnostic trace when absent
  int threads = 4;
  engine::Profile profile = engine::Profile::current();  // the development profile makes thumbnails
  LiveRunner::Periods periods;  // the sweep, transcript and CPU timers
  // Watched while the runner runs (LiveRunner::watchFolders); none by default.
  std::vector<AgentFolderWatch::Folder> agentFolders;
  LiveRunner::Prompt prompt;
  // When the user agreed to the terms (the receipt's time), none before; the first
  // transcript poll reads what open sessions gained since then.
  std::function<std::optional<double>()> termsAgreedAt;
};

std::shared_ptr<AssembledLiveRunner> buildLiveRunner(LiveRunnerInputs inputs, const LiveSensorFactory& sensors,
                                                     LiveAssemblyOptions options = {});

}  // namespace quorvan::live
