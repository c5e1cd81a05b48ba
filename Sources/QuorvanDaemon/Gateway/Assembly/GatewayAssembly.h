// GatewayAssembly: everything the gateway's doors need, wired once per boot. With an
// open store the doors read it (ranking, keyword ranking, the primer over the note
// fingerprints, sessions, the recall ledger, frame, reel and disk figures, the
// self-name gap) and the notes door writes it; without one (a hard stop, a locked
// key, an unreadable store) the read door answers from an empty in-memory store, so
// the health read can still say why, and there is no control or notes door.
//
// The text index is built here and warmed on the background lane, never on the
// caller's thread; with a store, note fingerprints are loaded there too and missing
// ones are filled by the fingerprints' own worker.
//
// Lifetime: the returned gateway owns its background lane; destroying it stops the
// lane and waits for the jobs running on it. Doors are used from many request threads
// at once; the late-built objects (runner, control door) are read through the
// wiring's functions.
#pragma once

#include "QuorvanRules/Delivery/RulesCompilePass.h"
#include "QuorvanRules/Delivery/RunbooksCompilePass.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanDaemon/Boot.h"
#include "QuorvanDaemon/Gateway/Assembly/BackgroundLane.h"
#include "QuorvanDaemon/Gateway/Doors/GatewayControl.h"
#include "QuorvanDaemon/Gateway/Doors/GatewayNotes.h"
#include "QuorvanDaemon/Gateway/Doors/SelfNamesDoor.h"
#include "QuorvanDaemon/Gateway/Egress/FrameStatsDesk.h"
#include "QuorvanDaemon/Gateway/GatewayDoors.h"
#include "QuorvanDaemon/Gateway/StoreMovedBeacon.h"
#include "QuorvanDaemon/Gateway/Models/OllamaWire.h"
#include "QuorvanDaemon/Gateway/Models/PrimeGate.h"
#include "QuorvanDaemon/Gateway/Reads/Primer.h"
#include "QuorvanDaemon/Gateway/Reads/SessionDesk.h"
#include "QuorvanDaemon/RunnerAssembly.h"
#include "QuorvanDaemon/StoreDoor.h"
#include "QuorvanEngine/Recall/MemoryFingerprints.h"
#include "QuorvanFoundations/WorkPacer.h"
#include "QuorvanEngine/Recall/TextIndexSeam.h"
#include "QuorvanFoundations/HeavyLoads.h"
#include "QuorvanGrants/Grants.h"
#include "QuorvanRecall/Text/TextIndex.h"
#include "QuorvanRules/Delivery/Mods/DeclaredPaths.h"
#include "QuorvanRules/Runtime/ModScheduler.h"
#include "QuorvanRules/Runtime/ModTickTimer.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::daemon {

// The process-wide objects and late-bound parts the assembly reads; the entry builds
// them once. Every function may be empty.
struct GatewayWiring {
  std::string daemonBuild;
  std::string daemonVersion;
  std::shared_ptr<PrimeGate> primeGate = std::make_shared<PrimeGate>();
  std::shared_ptr<engine::MemoryFingerprints> fingerprints = engine::MemoryFingerprints::make();
  // The embedding client; none: primes use the word lane alone and no fingerprint is filled.
  std::shared_ptr<const OllamaFingerprintWire> fingerprintWire;
  // One table shared by the notes door (which records) and the read door (which reads).
  std::shared_ptr<rules::DeclaredPaths> declaredPaths = std::make_shared<rules::DeclaredPaths>(7200);
  std::shared_ptr<AskedSelfName> askedSelfName = std::make_shared<AskedSelfName>();
  // The runner built by this boot, read when a request asks for it.
  std::function<std::shared_ptr<BootRunner>()> runner;
  // The control door built with the runner; none without one.
  std::function<std::optional<GatewayControl>()> control;
  // Why no memory may be filed now (GatewayDoors::notesHeld); empty: none held.
  std::function<std::optional<std::string>()> notesHeld;
  // Whether the terms are not agreed now, so nothing of the store may be served
  // (GatewayDoors::readsHeld); empty: never.
  std::function<bool()> termsHeld;
  // Publishes an event to the gateway's subscribers; empty: none is published.
  std::function<void(const wire::GatewayEvent&)> publishEvent;
  // Filled by the assembly: one look at whether the memories moved or the terms' hold
  // changed, published when so (StoreMovedBeacon). The entry calls it at each check of
  // the terms; the index's publications call it by themselves.
  std::shared_ptr<std::function<void()>> storeMovedLook = std::make_shared<std::function<void()>>();
  RecoveryDoor recovery;
  grants::GrantReading* grants = nullptr;
  // The boot chores (runbooks sweep, model seeding), run once, synchronously.
  std::function<void()> bootChores;
  // Marked while the text index loads, so the runner's first distil pass waits for it;
  // none: nothing is marked.
  std::shared_ptr<engine::HeavyLoads> heavyLoads;
  // The pace the text index's publishing and sweeps share with the runner's backlog
  // catch-up; none: the index publishes and sweeps unpaced.
  std::shared_ptr<engine::WorkPacer> catchUpPace;
  // Where the rules compile pass writes (the dot folder, "~" the user's home) and what it
  // is anchored at: no folder below the anchor is followed through a symbolic link.
  std::string dotRoot = "~/.quorvan";
  std::string dotAnchor = "~";
  // The runbooks this build ships, exported to the dot folder's "runbooks" at every
  // boot, with or without a store; empty: no export.
  rules::RunbooksCompilePass::Library runbooks;
  // The rules pass's debounce and longest wait, in seconds.
  double rulesDebounce = 2;
  double rulesMaxWait = 10;
  // Which agents' command-line tools can run mods now. Until the mods runtime measures
  // the connected agents, the list comes through here; empty: none connected.
  std::function<rules::ModHarnessAvailability()> harnessAvailability;
  // The mods runtime. Engine events for mods go to `modEvents`, which is given the
  // scheduler once it exists; `machineSensor` is the wake gate's (none: every moment is a
  // real wake); `connectorScan` names each agent connector and whether it is connected
  // (none: no agent is); `mcpServerBinary` is the MCP server given to the agents; the
  // scheduler ticks every `modsTickSeconds`; `modRunner` replaces the live child runner;
  // `modClock` replaces the scheduler's wall clock (tests).
  std::shared_ptr<SchedulerHolder> modEvents;
  std::shared_ptr<const engine::MachineSensor> machineSensor;
  std::function<std::vector<std::pair<std::string, bool>>()> connectorScan;
  std::string mcpServerBinary = "quorvan-mcp";
  double modsTickSeconds = 60;
  std::shared_ptr<rules::ModRunner> modRunner;
  std::function<engine::Instant()> modClock;
  // Resolves an agent tool's command to its path; empty: searched on PATH and the usual folders.
  std::function<std::optional<std::string>(const rules::HarnessPlan&)> modResolveCommand;
  // What each mod run's sessions are held to; the same cage checks the socket's
  // requests (ModSessionGuard). Empty: only the heartbeat's breaker holds a run.
  std::shared_ptr<rules::ModRunCage> modCage;
  // Why mod runs cannot reach the gateway (their socket could not be made), in words
  // that say which folder, whose it is and what to do; said in health and in each
  // run's row. Empty: they can.
  std::string modRunTrouble;
  // The sandbox each mod run's agent starts in; empty: runs start as their plan builds
  // them (tests that bring their own runner).
  std::shared_ptr<const rules::ModSandbox> modSandbox;
  // Whether the local model server answers with the naming model (the classifier's
  // state); empty: "classifier_status" unimplemented.
  std::function<bool()> modelReady;
  std::function<bool()> modelHostAnswers;
  // Run once per assembly over an open store, before the mods' first compile; empty: none.
  std::function<void(engine::DataStore&, std::shared_ptr<engine::NotesStore>)> storeSeeds;
  // The memory configuration scan's report; empty: "memory_config_scan" unimplemented.
  std::function<std::string()> configScan;
  // The embedding call's limit in seconds.
  double embedTimeout = OllamaDefaults::fingerprintCallSeconds;
  int backgroundThreads = 2;
};

class AssembledGateway final : public wire::Gateway {
 public:
  ~AssembledGateway() override;
  wire::GatewayResponse handle(const wire::GatewayRequest& request) override { return doors_->handle(request); }

  const GatewayDoors& doors() const { return *doors_; }
  const std::shared_ptr<recall::TextIndex>& textIndex() const { return textIndex_; }
  // Waits until the background lane has nothing queued or running (for tests); false
  // when `seconds` ran out first.
  bool settle(double seconds);

 private:
  friend std::shared_ptr<AssembledGateway> makeGateway(const StoreHandle&, HealthAnswer, const GatewayWiring&);
  AssembledGateway() = default;

  std::unique_ptr<BackgroundLane> lane_;
  std::shared_ptr<recall::TextIndex> textIndex_;
  std::shared_ptr<StoreMovedBeacon> storeMoved_;
  // The store the index is hooked into, unhooked when this gateway ends.
  std::weak_ptr<store::EncryptedDataStore> store_;
  std::shared_ptr<engine::MemoryFingerprints> fingerprints_;
  std::unique_ptr<GatewayDoors> doors_;
  // The rules compile pass over the store's notes; none without a store.
  std::shared_ptr<rules::RulesCompilePass> rulesPass_;
  // The boot's runbooks export; none when the wiring names no library.
  std::unique_ptr<rules::RunbooksCompilePass> runbooksPass_;
  // The mods runtime over the store; none without one. Declared after the pass, so it
  // ends first (the pass reaches it only weakly).
  std::shared_ptr<rules::ModScheduler> modScheduler_;
  std::unique_ptr<rules::ModTickTimer> modTicker_;
};

std::shared_ptr<AssembledGateway> makeGateway(const StoreHandle& store, HealthAnswer health,
                                              const GatewayWiring& wiring);

}  // namespace quorvan::daemon
