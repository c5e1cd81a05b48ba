// JourneyLive: the journey model's real effects: the daemon's grants, recovery words
// and hello through the gateway (the grants and hello raced against 5 s), the marker
// files of the support root, the local-models progress file, the wired receipt, the
// setup log, and the cross-process cancel of the local-model setup.
//
// The cancel asks the menu-bar app to stop and undo its pass and waits 10 s for its
// receipt. Without one, a pass that is still running is ended here first (its writer,
// checked to be the product's menu-bar app, is terminated, then killed after a 5 s
// grace), and only then is the install undone, so nothing is removed under a running
// download; the recorder, which the menu would have stopped, is stopped from here (its
// own watch on the terms receipt stops it too, within seconds); the outcome names what
// was removed and what became of the recorder.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvanKit/LocalModelsUndo.h"
#include "QuorvanKit/Notifier.h"
#include "QuorvanSettingsApp/JourneyModel.h"
#include "QuorvanSettingsApp/SettingsDoor.h"

namespace quorvan::settings {

struct LiveJourneyPlaces {
  std::string supportParent;  // the user's data folder; the support root is inside it
  std::string home;
  std::string installRoot;          // empty when not running from an install
  std::optional<std::string> build;  // this build, for the warm-up marker
};

struct LiveJourneyParts {
  SettingsSeams seams;
  std::shared_ptr<kit::Notifier> notifier;      // posts the cancel; may be empty
  kit::LocalModelsUndo::Performer performer;    // how the undo takes things out
  std::function<void()> wakeWriter;             // opens the menu-bar app
  std::chrono::milliseconds race{5000};         // grants and hello
  std::chrono::milliseconds receiptWait{10000};
  std::chrono::milliseconds writerGrace{5000};
  // A test's hold on the cancel's worker once it has asked the menu to stop (zero in
  // the product): the menu then quits the whole product while this worker still waits,
  // the order in which the undo must still be complete.
  std::chrono::milliseconds holdAfterAsking{0};
  // When the menu-bar app does not answer, Quorvan's recorder (the daemon) is stopped
  // from here: asked over the gateway (seams.client), else through the user's service
  // manager (`stopRecorderService`, true when it stopped the service). Whether it still
  // runs is `recorderRunning` (empty: taken as running until an ask is answered), looked
  // at for up to `recorderStopWait` after each way.
  std::function<bool()> recorderRunning;
  std::function<bool()> stopRecorderService;
  std::chrono::milliseconds recorderStopWait{5000};
};

// Stops Quorvan's recorder from the settings app, as above; what became of it.
RecorderStop stopRecorder(const LiveJourneyParts& parts);

JourneyEffects liveJourneyEffects(const LiveJourneyPlaces& places, LiveJourneyParts parts);

// Ends the process that writes the progress file when it is the product's menu-bar
// app: SIGTERM, then SIGKILL after `grace`. True when no such process runs any more
// (also when none ran); false when it could not be ended or is not ours to end.
bool endSetupWriter(std::int32_t pid, std::chrono::milliseconds grace, const std::string& procRoot = "/proc");

}  // namespace quorvan::settings
