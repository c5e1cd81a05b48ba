// JourneyLive: the journey model's real effects: the daemon's grants, recovery words
// and hello through the gateway (the grants and hello raced against 5 s), the marker
// files of the support root, the local-models progress file, the wired receipt, the
// setup log, and the cross-process cancel of the local-model setup.
//
// The cancel asks the menu-bar app to stop and undo its pass and waits 10 s for its
// receipt. Without one, a pass that is still running is ended here first (its writer,
// checked to be the product's menu-bar app, is terminated, then killed after a 5 s
// grace), and only then is the install undone, so nothing is removed under a running
// download; the outcome names what was removed.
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
};

JourneyEffects liveJourneyEffects(const LiveJourneyPlaces& places, LiveJourneyParts parts);

// Ends the process that writes the progress file when it is the product's menu-bar
// app: SIGTERM, then SIGKILL after `grace`. True when no such process runs any more
// (also when none ran); false when it could not be ended or is not ours to end.
bool endSetupWriter(std::int32_t pid, std::chrono::milliseconds grace, const std::string& procRoot = "/proc");

}  // namespace quorvan::settings
