#include "QuorvanDaemon/Gateway/Assembly/GatewayAssembly.h"

#include <atomic>
#include <chrono>

#include "QuorvanDaemon/Gateway/Reads/AssembledReads.h"
#include "QuorvanDaemon/Gateway/Reads/PrimedRead.h"
#include "QuorvanDaemon/Gateway/Search/CombinedSearch.h"
#include "QuorvanEngine/Capture/FrameKeep.h"
#include "QuorvanEngine/Data/InMemoryDataStore.h"
#include "QuorvanEngine/Recall/KeywordEngine.h"
#include "QuorvanEngine/Recall/PrimeFingerprintLane.h"
#include "QuorvanEngine/Recall/PrimeLanes.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngine/Transcribe/PairElimination.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanRecall/Browse/BrowseIndex.h"
#include "QuorvanRecall/Store/EncryptedBrowseStore.h"
#include "QuorvanDaemon/Mods/StoreModLaneMemory.h"
#include "QuorvanDaemon/Mods/StoreModRunLog.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanRules/Runtime/ModMutationMeter.h"
#include "QuorvanRules/Runtime/ModShelf.h"
#include "QuorvanWire/LocalModel.h"

#include "QuorvanDaemon/Gateway/GrantMapping.h"

namespace quorvan::daemon {

namespace {

// Hands engine events to the scheduler while it lives; the holder outlives the gateway.
class WeakModEvents final : public engine::ModEventSink {
 public:
  explicit WeakModEvents(std::weak_ptr<rules::ModScheduler> s) : s_(std::move(s)) {}
  void event(engine::ModEvent e) override {
    if (auto s = s_.lock()) s->event(e);
  }

 private:
  std::weak_ptr<rules::ModScheduler> s_;
};


void assemblyTrace(std::string_view channel, const std::string& line) {
  engine::Trace::log(channel, [&] { return line; });
}


// Fingerprint loading and the fill worker, on the background lane.
void loadFingerprints(const StoreHandle& store, const std::shared_ptr<engine::MemoryFingerprints>& fingerprints,
                      const std::shared_ptr<const OllamaFingerprintWire>& wire) {
  const std::string model(wire::LocalModel::embedModel);
  auto notes = store->notesStore();
  std::vector<std::pair<std::int64_t, std::vector<float>>> rows;
  try {
    rows = notes->fingerprints(model);
  } catch (...) {
    rows.clear();
  }
  fingerprints->load(rows);
  assemblyTrace("recall", "fingerprints: " + std::to_string(fingerprints->count()) + " loaded");
  if (!wire) return;
  fingerprints->startWorker([notes, wire, model](std::int64_t id) -> engine::MemoryFingerprints::Fill {
    std::optional<engine::Note> note;
    try {
      note = notes->note(id);
    } catch (...) {
      return engine::MemoryFingerprints::Fill::failed();
    }
    if (!note) return engine::MemoryFingerprints::Fill::gone();
    auto vector = wire->document(engine::PrimeFingerprintLane::document(*note), 60);
    if (!vector) return engine::MemoryFingerprints::Fill::failed();
    try {
      if (notes->writeFingerprint(id, *vector, model, engine::WallClock::now(),
                                  note->editedAt ? note->editedAt : std::optional<engine::Instant>(note->createdAt))) {
        return engine::MemoryFingerprints::Fill::written(*vector);
      }
    } catch (...) {
    }
    return engine::MemoryFingerprints::Fill::gone();
  });
  std::vector<std::int64_t> missing;
  try {
    missing = notes->unfingerprinted(model);
  } catch (...) {
    missing.clear();
  }
  fingerprints->queue(missing);
}

}  // namespace

AssembledGateway::~AssembledGateway() {
  modTicker_.reset();
  if (modScheduler_) modScheduler_->close();
  if (rulesPass_) rulesPass_->close();
  if (lane_) lane_->stop();
  // The store tells the index of its writes and the index reads the store: left hooked,
  // each keeps the other alive and the store is never closed. Unhooked only while the
  // index is still this gateway's (a later gateway over the same store keeps its own).
  if (auto store = store_.lock(); store && textIndex_ && store->textIndex() == textIndex_) {
    store->setTextIndex(nullptr);
    store->notesStore()->setTextIndex(nullptr);
  }
}

bool AssembledGateway::settle(double seconds) { return !lane_ || lane_->waitIdle(seconds); }

std::shared_ptr<AssembledGateway> makeGateway(const StoreHandle& store, HealthAnswer health,
                                              const GatewayWiring& wiring) {
  std::shared_ptr<AssembledGateway> gateway(new AssembledGateway());
  std::string storeMissing = "the store did not open";
  if (!store && health) {
    const auto reason = health().unhealthyReason;
    if (reason && reason->rfind(StoreDisposition::diskFullReason, 0) == 0)
      storeMissing = std::string(StoreDisposition::diskFullReason);
    if (reason && reason->rfind(StoreDisposition::migrationOwedReason, 0) == 0)
      storeMissing = std::string(StoreDisposition::migrationOwedReason);
    // No store made yet, for the terms are not agreed: nothing is filed until they are.
    if (reason && *reason == grants::GrantGate::setupUnfinishedReason)
      storeMissing = std::string(GatewayRead::nothingFiledBeforeTerms);
  }
  gateway->lane_ = std::make_unique<BackgroundLane>(wiring.backgroundThreads);
  gateway->fingerprints_ = wiring.fingerprints;
  BackgroundLane* lane = gateway->lane_.get();

  std::shared_ptr<engine::DataReader> reader;
  std::shared_ptr<engine::NotesReader> notes;
  if (store) {
    reader = store;
    notes = store->notesStore();
  } else {
    reader = std::make_shared<engine::InMemoryDataStore>();
  }

  if (wiring.bootChores) {
    try {
      wiring.bootChores();
    } catch (const std::exception& e) {
      assemblyTrace("boot", std::string("boot chores failed: ") + e.what());
    }
  }

  // The text index: passes run on the background lane; the lane outlives every pass it
  // was handed or drops it (a store may keep the index longer than this gateway).
  std::weak_ptr<AssembledGateway> weakGateway = gateway;
  auto textIndex = recall::TextIndex::make(
      recall::BrowseIndex::defaultMaintainedKinds(),
      [weakGateway](double delay, std::function<void()> job) {
        if (auto g = weakGateway.lock()) g->lane_->after(delay, std::move(job));
      },
      nullptr, [](const std::string& line) { assemblyTrace("recall", line); });
  if (wiring.catchUpPace) textIndex->setPacer(wiring.catchUpPace);
  gateway->textIndex_ = textIndex;

  auto search = std::make_shared<CombinedSearch>(2, engine::Tuning(), notes);

  if (store) {
    gateway->store_ = store;
    store->setTextIndex(textIndex);
    store->notesStore()->setTextIndex(std::make_shared<NotesSignalFanOut>(textIndex, wiring.fingerprints));
    auto fingerprints = wiring.fingerprints;
    auto wire = wiring.fingerprintWire;
    lane->post([store, fingerprints, wire] { loadFingerprints(store, fingerprints, wire); });
  }
  {
    auto warmReader = reader;
    auto warmNotes = notes;
    // Marked from now, not from when the lane starts it: the first distil pass may ask
    // before then.
    auto loading = wiring.heavyLoads ? wiring.heavyLoads->mark() : nullptr;
    lane->post([textIndex, warmReader, warmNotes, store, loading]() mutable {
      try {
        // With a store the browse rows live in it and browses read them from there; each
        // warm-up (so every boot) still rebuilds every kind from the store's rows and
        // rewrites it in one transaction.
        textIndex->warm(warmReader, warmNotes,
                        store ? std::make_shared<recall::EncryptedBrowseStore>(*store) : nullptr);
      } catch (const std::exception& e) {
        assemblyTrace("recall", std::string("text index warm-up failed: ") + e.what());
      }
      loading.reset();
    });
  }

  // The primer.
  auto primer = std::make_shared<Primer>();
  primer->reader = reader;
  primer->notesReader = notes;
  primer->fingerprints = wiring.fingerprints;
  primer->tuning = engine::Tuning();
  primer->wordRank = [notes](const std::string& query, const std::vector<std::int64_t>& askedIDs,
                             const std::optional<std::string>& scope, const std::optional<std::string>& session,
                             engine::Instant now, engine::DataReader& r) {
    return engine::PrimeWordLane::cards(query, askedIDs, r, notes.get(), engine::Tuning(), scope, session, now);
  };
  if (wiring.fingerprintWire) {
    auto wire = wiring.fingerprintWire;
    const double timeout = wiring.embedTimeout;
    primer->embed = [wire, timeout](const ClampedPrompt& prompt) { return wire->query(prompt, timeout); };
  }

  // Store-backed services.
  std::shared_ptr<SessionDesk> desk;
  std::shared_ptr<FrameStatsDesk> frameDesk;
  if (store) {
    auto notesStore = store->notesStore();
    desk = std::make_shared<SessionDesk>(store->sessions(), [notesStore]() -> std::vector<rules::ConnectedFolder> {
      std::vector<rules::ConnectedFolder> out;
      try {
        for (const auto& m : notesStore->pathMappings()) out.push_back(rules::ConnectedFolder{m.folder, m.path});
      } catch (...) {
        out.clear();
      }
      return out;
    });
    auto keepOn = [store] {
      try {
        auto v = store->setting(std::string(engine::FrameKeep::settingsKey));
        return v && *v == "true";
      } catch (...) {
        return false;
      }
    };
    frameDesk = std::make_shared<FrameStatsDesk>(std::shared_ptr<engine::FramePurges>(store), keepOn,
                                                 [weakGateway](std::function<void()> job) {
                                                   if (auto g = weakGateway.lock()) g->lane_->post(std::move(job));
                                                 });
  }

  GatewayRead read;
  read.reader = reader;
  read.rank = [search](const std::string& query, engine::Instant now, engine::DataReader& r, engine::TimeWindow w) {
    return search->rank(query, now, r, w);
  };
  read.keywordRank = [notes](const std::string& query, engine::DataReader& r, engine::TimeWindow w) {
    auto engine = engine::KeywordEngine(notes.get(), 1.0, 2.0, 3.0, 0.0, 7, 2, 20, 100);
    return engine.rankedCards(query, r, w, true, true);
  };
  read.healthVerdict = [health]() -> std::optional<std::string> {
    if (!health) return std::nullopt;
    return health().unhealthyReason;
  };
  read.healthFacts = [health] { return health ? health() : Health::healthy(); };
  if (store) {
    // Asked only of an answer given while setup is unfinished; unsure, it is taken as
    // holding something, so the answer never claims that nothing was captured.
    read.holdsCaptured = [weak = std::weak_ptr(store)] {
      const auto held = weak.lock();
      try {
        return held && held->momentCount() > 0;
      } catch (...) {
        return true;
      }
    };
  }
  read.modRunTrouble = wiring.modRunTrouble;
  if (wiring.modSandbox) read.modSandboxTrouble = wiring.modSandbox->trouble();
  auto runner = wiring.runner;
  read.frontVerdict = [runner] {
    auto r = runner ? runner() : nullptr;
    return r ? r->frontVerdict() : engine::FrontVerdict::none;
  };
  read.meetingLive = [runner] {
    auto r = runner ? runner() : nullptr;
    return r ? r->meetingLive() : false;
  };
  read.daemonBuild = wiring.daemonBuild;
  read.modelReady = wiring.modelReady;
  read.modelHostAnswers = wiring.modelHostAnswers;
  read.declared = wiring.declaredPaths;
  read.textIndex = textIndex;
  read.allTimeCache = std::make_shared<engine::AllTimeCache>();
  if (wiring.grants) {
    auto* reading = wiring.grants;
    read.grantCensus = [reading] {
      std::vector<GrantStatus> out;
      for (const auto& g : reading->census()) out.push_back(GrantStatus{toDoor(g.kind), toDoor(g.state)});
      return out;
    };
  }
  if (store) {
    read.notesReader = notes;
    read.sessions = store->sessions();
    read.recallServe = store->recallServe();
    auto mappings = store->notesStore();
    read.registry = [mappings] {
      std::vector<rules::ConnectedFolder> out;
      try {
        for (const auto& m : mappings->pathMappings()) out.push_back(rules::ConnectedFolder{m.folder, m.path});
      } catch (...) {
        out.clear();
      }
      return out;
    };
    read.selfNameGap = [store](const std::string& key) {
      std::vector<std::string> roster;
      try {
        roster = engine::SelfNameGap::structural(store->nameRoster(key));
      } catch (...) {
        roster.clear();
      }
      std::set<std::string> selves;
      try {
        for (const auto& name : store->selfNames()) selves.insert(text::lower(name));
      } catch (...) {
        selves.clear();
      }
      return engine::SelfNameGap::asks(roster, selves);
    };
    auto asked = wiring.askedSelfName;
    read.askedSelfName = [asked](const std::string& key) {
      if (asked) asked->set(key);
    };
    read.frameStats = [frameDesk] { return frameDesk->answer(); };
    read.reelStats = [store] { return wire::ReelStats{store->reelMeetingsListed(), store->reelBytes()}; };
    read.diskUsed = [store, frameDesk] {
      return wire::DiskUsed{store->textBytes(), store->transcriptBytes(), store->reelBytes(), frameDesk->lastSum()};
    };
  }

  // The runbooks export runs once per boot, whether or not the store opened.
  if (wiring.runbooks) {
    gateway->runbooksPass_ = std::make_unique<rules::RunbooksCompilePass>(
        std::make_shared<rules::DiskCompiledFileStore>(wiring.dotRoot + "/runbooks", wiring.dotAnchor), wiring.runbooks);
    // Before the terms nothing is written into ~/.quorvan: the export waits for them.
    if (!wiring.termsHeld || !wiring.termsHeld()) gateway->runbooksPass_->sweepAtBoot();
  }

  // The rules compile pass: rule, module and mod memories compiled into ~/.quorvan, the
  // rules card read back from there; the mods runtime (registry, scheduler, child runner)
  // fed by its mods lane, answering the mods listing and the mod board.
  auto meter = std::make_shared<rules::StoreMutationMeter>();
  if (wiring.configScan) read.configScan = wiring.configScan;
  if (store) {
    auto repo = store->notesStore();
    const std::string dot = wiring.dotRoot;
    const std::string home = engine::UserFolders::current().home;
    const std::string dotPath = !dot.empty() && dot[0] == '~' ? home + dot.substr(1) : dot;
    // Agents read what lands here; nobody else on the machine should.
    rules::DiskCompiledFileStore(dot, wiring.dotAnchor).tightenRootAtBoot();

    // The once-per-store seeds (capture rules, the user's own name, the default mods),
    // before the first compile so that a fresh store's mods compile at once.
    if (wiring.storeSeeds) wiring.storeSeeds(*store, repo);

    auto registry = std::make_shared<rules::ModRegistry>();
    auto runLog = std::make_shared<StoreModRunLog>(store->data());
    // Health names a run, a moment or a note an old build left unreadable (a time that is
    // no date) from the start on, not first when a read meets it.
    try {
      runLog->noteUnreadableRuns();
      store->noteRowsWithoutADate();
    } catch (...) {
    }
    try {
      registry->seedLastSuccess(runLog->lastSuccessByLane());
    } catch (...) {
    }
    try {
      registry->seedLastRun(runLog->lastRunByLane());
    } catch (...) {
    }
    auto routing = std::make_shared<rules::LiveHarnessRouting>(dotPath + "/harness", home, wiring.connectorScan);
    routing->sweepAbandonedRunsAtBoot();
    auto modFiles = std::make_shared<rules::DiskCompiledFileStore>(dot + "/mods", wiring.dotAnchor);
    rules::ModScheduler::Options m;
    m.registry = registry;
    m.runner = wiring.modRunner ? wiring.modRunner : std::make_shared<rules::LiveModRunner>(1, 5, 1800);
    m.meter = meter;
    m.runLog = runLog;
    m.laneMemory = std::make_shared<StoreModLaneMemory>(store->data());
    m.modFiles = modFiles;
    m.modsRootPath = dotPath + "/mods";
    m.mcpServerBinary = wiring.mcpServerBinary;
    m.harnessRouting = routing;
    m.wakeSensor = wiring.machineSensor;
    m.clock = wiring.modClock;
    m.resolveCommand = wiring.modResolveCommand;
    m.cage = wiring.modCage;
    m.runsBlocked = wiring.modRunTrouble;
    m.sandbox = wiring.modSandbox;
    gateway->modScheduler_ = std::make_shared<rules::ModScheduler>(std::move(m));
    std::weak_ptr<rules::ModScheduler> scheduler = gateway->modScheduler_;
    if (wiring.modEvents) wiring.modEvents->set(std::make_shared<WeakModEvents>(scheduler));
    gateway->modTicker_ = std::make_unique<rules::ModTickTimer>(wiring.modsTickSeconds, [scheduler] {
      if (auto s = scheduler.lock()) s->tick();
    });
    auto laneState = [scheduler](const rules::ModLaneID& id) {
      auto s = scheduler.lock();
      return s ? s->laneState(id) : rules::ModLaneState::idle;
    };

    rules::RulesCompilePass::Options o;
    o.source = std::make_shared<rules::StoreRulesSource>(repo);
    o.rulesFiles = std::make_shared<rules::DiskCompiledFileStore>(dot + "/rules", wiring.dotAnchor);
    o.cardFiles = std::make_shared<rules::DiskCompiledFileStore>(dot + "/cards", wiring.dotAnchor);
    o.rulesRoot = dot + "/rules";
    o.debounce = wiring.rulesDebounce;
    o.maxWait = wiring.rulesMaxWait;
    o.revSeam = std::make_shared<rules::StoreRulesRevSeam>(repo);
    o.birthSeam = std::make_shared<rules::StoreRulesFileBirthSeam>(repo);
    o.formerModsRoot = dot + "/apps";
    auto availability = wiring.harnessAvailability;
    o.modsLane = rules::RulesCompilePass::ModsLane{
        std::make_shared<rules::StoreModsSource>(repo), modFiles, dot + "/mods",
        [registry, scheduler](const auto& mods, const auto& rejected) {
          registry->compiled(mods, rejected);
          if (auto s = scheduler.lock()) s->arm();
        },
        [availability, routing] { return availability ? availability() : routing->availability(); }};
    gateway->rulesPass_ = std::make_shared<rules::RulesCompilePass>(std::move(o));
    if (!wiring.termsHeld || !wiring.termsHeld()) gateway->rulesPass_->sweepAtBoot();
    std::weak_ptr<rules::RulesCompilePass> pass = gateway->rulesPass_;
    read.rulesCard = [pass](const std::string& scope) -> std::optional<std::string> {
      auto p = pass.lock();
      return p ? p->card(scope) : std::nullopt;
    };
    read.rulesPointer = [pass](const std::string& scope) -> std::optional<std::string> {
      auto p = pass.lock();
      return p ? p->pointer(scope) : std::nullopt;
    };
    read.modsListing = [registry, laneState] {
      if (!registry->everCompiled()) return std::string("mods: not compiled yet");
      return registry->listing(laneState);
    };
    read.modBoard = [registry, runLog, laneState, sandbox = wiring.modSandbox](std::int64_t limit) {
      std::vector<rules::ModRunRow> runs;
      try {
        runs = runLog->recentRuns(std::nullopt, std::clamp<std::int64_t>(limit, 1, 500));
      } catch (const std::exception& e) {
        engine::Trace::log("mods", [&] { return std::string("mod_board: the run ledger could not be read: ") + e.what(); });
      }
      return rules::ModBoard::board(registry->mods(), registry->rejected(), runs, laneState, sandbox.get());
    };
    read.modRunReport = [runLog](std::int64_t run) { return runLog->fullReport(run); };
  }

  PrimedRead primed;
  primed.primer = primer;
  primed.sessions = desk;
  primed.recallServe = read.recallServe;
  primed.primeGate = wiring.primeGate;
  {
    // The just-ended block reads the door as built; it never reaches the reads beside it.
    auto door = std::make_shared<const GatewayRead>(read);
    primed.justEnded = [door](const std::optional<std::string>& session, const std::optional<std::string>& scope,
                              engine::Instant now) { return door->justEndedBlock(session, scope, now); };
  }
  read.second = std::make_shared<AssembledReads>(read, desk, std::move(primed));

  std::optional<GatewayNotes> notesDoor;
  if (store) {
    GatewayNotes n;
    n.repo = store->notesStore();
    n.declared = wiring.declaredPaths;
    n.sessions = store->sessions();
    // Refuses the rule and module changes that would leave rules delivering nothing.
    n.rulesDoor = std::make_shared<const rules::RulesFileDoor>(n.repo);
    std::weak_ptr<rules::RulesCompilePass> pass = gateway->rulesPass_;
    n.onMemoryChange = [pass, meter] {
      meter->record();
      if (auto p = pass.lock()) p->scheduleRecompile();
    };
    n.modInstall = [repo = store->notesStore()](const std::string& name, const std::string& writer, Instant now) {
      const auto reply = rules::ModInstallDoor(repo).install(name, writer, now);
      return reply.ok ? GatewayNotes::Reply::text(reply.text) : GatewayNotes::Reply::failure(reply.text);
    };
    // The names the user goes by; a save re-names the meeting that last asked for them,
    // through the runner's naming seam once the runner exists.
    n.selfNames = std::make_shared<StoreSelfNamesDoor>(
        store, wiring.askedSelfName, [runner = wiring.runner]() -> StoreSelfNamesDoor::NameAgain {
          auto r = runner ? runner() : nullptr;
          if (!r) return {};
          auto seam = r->nameAgainSeam();
          return seam ? *seam : StoreSelfNamesDoor::NameAgain{};
        });
    notesDoor = std::move(n);
  }

  gateway->doors_ = std::make_unique<GatewayDoors>(GatewayDoors{
      std::move(read), wiring.control ? wiring.control() : std::nullopt, std::move(notesDoor), wiring.recovery,
      GatewayDiagnostic(std::make_shared<ClientLineBudget>(20, 40, 1)), nullptr, store != nullptr, storeMissing,
      wiring.notesHeld});
  if (wiring.termsHeld) {
    // A store that holds nothing says, as it always did, that nothing was captured yet;
    // one that holds something says it is kept back. Unsure, it is taken as holding
    // something, so the answer never claims that nothing was captured.
    gateway->doors_->readsHeld = [held = wiring.termsHeld, weak = std::weak_ptr(store),
                                  made = store != nullptr]() -> std::optional<std::string> {
      if (!held()) return std::nullopt;
      bool holds = made;  // no store made yet (a fresh home waiting for the terms): nothing captured
      try {
        const auto s = weak.lock();
        if (made) holds = !s || s->momentCount() > 0 || s->memoryCount() > 0;
      } catch (...) {
      }
      return std::string(holds ? GatewayRead::notServedBeforeTerms : GatewayRead::notRecordingYet);
    };
  }
  // The boot's writes into ~/.quorvan held back for the terms are made once they are
  // agreed, at the first look after it.
  const bool sweepsOwed = wiring.termsHeld && wiring.termsHeld();
  auto owedSweeps = std::make_shared<std::atomic<bool>>(sweepsOwed);
  const auto sweepWhenAgreed = [weak = std::weak_ptr(gateway), owedSweeps, held = wiring.termsHeld] {
    if (!owedSweeps->load() || (held && held())) return;
    const auto g = weak.lock();
    if (!g || !owedSweeps->exchange(false)) return;
    if (g->runbooksPass_) g->runbooksPass_->sweepAtBoot();
    if (g->rulesPass_) g->rulesPass_->sweepAtBoot();
  };
  std::shared_ptr<StoreMovedBeacon> beacon;
  if (wiring.publishEvent) {
    beacon = std::make_shared<StoreMovedBeacon>(textIndex, wiring.termsHeld, wiring.publishEvent);
    textIndex->setOnPublished([weak = std::weak_ptr(beacon)] {
      if (const auto b = weak.lock()) b->look();
    });
    gateway->storeMoved_ = beacon;
    beacon->look();
  }
  if (wiring.storeMovedLook && (beacon || sweepsOwed))
    *wiring.storeMovedLook = [beacon, sweepWhenAgreed] {
      if (beacon) beacon->look();
      sweepWhenAgreed();
    };
  return gateway;
}

}  // namespace quorvan::daemon
