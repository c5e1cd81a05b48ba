// MenuDoor: everything the menu asks of the daemon and of the store folder, one
// blocking call each. The model runs every call through BlockingWork under a deadline;
// LiveMenuDoor talks through the client kit's gateway client, tests use a fake.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "QuorvanKit/DoorFault.h"
#include "QuorvanKit/LocalModelsProgress.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::menu {

class MenuDoor {
 public:
  struct HealthReading {
    wire::GatewayResponse reply;
    std::optional<kit::DoorFault> fault;  // of that same exchange
    // When the daemon did not answer because its supervisor is waiting out a pause
    // between restarts: the sentence that says so, with the time left.
    std::optional<std::string> restarting = {};
    // When the daemon is gone because it was stopped on purpose (a stop signal, the
    // user's Quit), which no supervisor undoes: the sentence that says so, and why.
    std::optional<std::string> stopped = {};
    // When the daemon runs but waits for its data folder (a disk not mounted yet, or
    // read-only), by its own record: the wait in its words, whether or not it answered.
    std::optional<std::string> waiting = {};
  };
  virtual ~MenuDoor() = default;
  // The daemon's health; when it does not answer, also the supervisor's restart wait
  // (a small file beside its socket), as pulse() does.
  virtual HealthReading health() = 0;
  // The same question under a short wait of its own, for the menu's liveness pulse: a
  // daemon that accepted the connection and stopped answering is told within seconds,
  // and the pulse never queues behind the menu's slower questions.
  virtual HealthReading pulse() = 0;
  // The running daemon's build number (its daemon_build answer); none when it does not
  // answer with a text.
  virtual std::optional<std::string> daemonBuild() = 0;
  // Whether the first-run journey should open; none when it cannot be told.
  virtual std::optional<bool> journeyWarranted() = 0;
  // Whether the user has agreed to the terms (their receipt in the store folder); none
  // when it cannot be told. Until they have, nothing records, whatever the daemon says.
  virtual std::optional<bool> termsAgreed() { return std::nullopt; }
  virtual wire::GatewayResponse frontState() = 0;
  // The red row's sentence while an update's data migration stands postponed; a
  // small file read in the store folder.
  virtual std::optional<std::string> postponedSentence() = 0;
  // The postponed run's report (the path of its log), when the record names one.
  virtual std::optional<std::string> postponedReport() { return std::nullopt; }
  // The local model setup's progress file, when a pass has written one; a small file
  // read in the store folder.
  virtual std::optional<kit::LocalModelsProgress> modelsProgress() = 0;
  virtual wire::GatewayResponse control(const wire::ControlRequest& request) = 0;
  // One line to the daemon's diagnostic log; never waits.
  virtual void note(const std::string& line) = 0;
  // One line to the system journal ("[quorvan-menu] " lines).
  virtual void log(const std::string& line) = 0;
  // Pushed front-state events; the handler may run on any thread.
  virtual void subscribe(std::function<void(wire::FrontRecording)> onFront) = 0;
  // Reopens the event subscription when it has dropped (a daemon that restarted);
  // may dial, so it runs on BlockingWork.
  virtual void ensureSubscribed() = 0;
};

}  // namespace quorvan::menu
