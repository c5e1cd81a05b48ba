// The capture-runner assembly and the daemon's holders. `makeRunner` turns the opened
// store's settings and rules into the live capture layer: it restores the user's pause
// (ending a timed pause that ran out while the daemon was down), builds the capture
// switches, the favicon bank and the local-model title clients behind the prime gate,
// has the live layer's factory build the runner, wraps it for the boot and builds the
// control door's value.
//
// The holders let closures built before an object exists reach it when they run:
// RunnerHolder, ControlHolder and PauseHolder are written once on the main thread
// during boot, before anything reads them; ResumeTimer and SchedulerHolder are used from
// any thread and guard themselves with a lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "QuorvanDaemon/Boot.h"
#include "QuorvanDaemon/Gateway/Doors/GatewayControl.h"
#include "QuorvanDaemon/Gateway/Models/PrimeGate.h"
#include "QuorvanDaemon/RulesHold.h"
#include "QuorvanEngine/Privacy/AppFamilies.h"
#include "QuorvanEngine/Capture/Cadence.h"
#include "QuorvanEngine/Capture/FaviconBank.h"
#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Recall/TextIndexSeam.h"
#include "QuorvanEngineLive/LiveRunnerInputs.h"
#include "QuorvanFoundations/WorkPacer.h"
#include "QuorvanGrants/Grants.h"

namespace quorvan::daemon {

class RunnerHolder {
 public:
  std::shared_ptr<BootRunner> runner;
};

class ControlHolder {
 public:
  std::shared_ptr<GatewayControl> control;
};

class PauseHolder {
 public:
  std::shared_ptr<engine::CaptureSwitch> pause;
  std::function<std::optional<double>()> pausedUntil = [] { return std::optional<double>(); };
  // Capture held because the rules cannot be read (not the user's pause).
  std::shared_ptr<RulesHold> rulesHold;
  // The timeline of the holds the user chose (read back from the store at the boot).
  std::shared_ptr<engine::HoldTimeline> holds;
  bool halted() const { return pause && pause->halted(); }
  std::optional<std::string> rulesHeld() const { return rulesHold ? rulesHold->reason() : std::nullopt; }
};

// At most one pending resume of a timed pause. Its one thread waits for the deadline
// and is joined when the timer goes; arming again replaces the pending resume.
class ResumeTimer {
 public:
  using Clock = std::function<double()>;  // wall clock, seconds since 1970
  explicit ResumeTimer(Clock clock = {});
  ~ResumeTimer();
  ResumeTimer(const ResumeTimer&) = delete;
  ResumeTimer& operator=(const ResumeTimer&) = delete;

  // Absent `until` cancels. At the instant: "paused" = "false", "paused_until" = "" (a
  // failed write is ignored), the switch resumes and one trace line says so.
  void arm(std::optional<double> until, std::shared_ptr<engine::DataStore> store,
           std::shared_ptr<engine::CaptureSwitch> pause);
  void cancel();
  bool pending() const;

 private:
  void run();

  Clock clock_;
  mutable std::mutex lock_;  // guards everything below
  std::condition_variable wake_;
  struct Job {
    double at = 0;
    std::shared_ptr<engine::DataStore> store;
    std::shared_ptr<engine::CaptureSwitch> pause;
  };
  std::optional<Job> job_;
  bool quitting_ = false;
  std::thread thread_;
};

// Where engine events for mods go; events before the mods scheduler exists are dropped
// with one trace line.
class SchedulerHolder final : public engine::ModEventSink {
 public:
  void set(std::shared_ptr<engine::ModEventSink> scheduler);
  void event(engine::ModEvent e) override;

 private:
  std::mutex lock_;  // guards scheduler_
  std::shared_ptr<engine::ModEventSink> scheduler_;
};

// Sends every change of the notes' text index to two seams, `a` first.
class NotesSignalFanOut final : public engine::TextIndexSeam {
 public:
  NotesSignalFanOut(std::shared_ptr<engine::TextIndexSeam> a, std::shared_ptr<engine::TextIndexSeam> b)
      : a_(std::move(a)), b_(std::move(b)) {}
  void changed(const engine::TextKey& key) override;
  void deleteKey(const engine::TextKey& key) override;
  void erased(const engine::TextKey& key) override;
  void clear() override;

 private:
  const std::shared_ptr<engine::TextIndexSeam> a_, b_;
};

// The boot's view of the live runner.
class LiveRunnerBox final : public BootRunner {
 public:
  static constexpr double defaultDistilEvery = 30;  // seconds between distil triggers
  LiveRunnerBox(std::shared_ptr<live::AssembledLiveRunner> runner, double distilEvery)
      : runner_(std::move(runner)), distilEvery_(distilEvery) {}
  void startBeat() override { runner_->start(2, distilEvery_, 2); }
  void startHousekeeping() override { runner_->startHousekeeping(distilEvery_); }
  void stop() override { runner_->stop(); }
  std::optional<double> lastWriteAt() override { return runner_->lastWriteAt(); }
  std::optional<std::string> distilStall() override { return runner_->distilStall(); }
  engine::FrontVerdict frontVerdict() override { return runner_->frontVerdict(); }
  bool meetingLive() override { return runner_->meetingLive(); }
  std::optional<std::function<void(const std::string&)>> nameAgainSeam() override { return runner_->nameAgainSeam(); }
  // The meeting transcription lane keeps no flight recorder, so there is nothing to forget.
  bool hasTelemetryForgetSeam() const { return false; }
  live::AssembledLiveRunner& runner() { return *runner_; }

 private:
  std::shared_ptr<live::AssembledLiveRunner> runner_;
  double distilEvery_;
};

// The capture controls the control door uses.
class LiveCaptureControl final : public CaptureControl {
 public:
  LiveCaptureControl(std::shared_ptr<engine::CaptureSwitch> pause, std::shared_ptr<engine::SwappableRules> rules,
                     std::shared_ptr<engine::SwappableWords> words, std::shared_ptr<engine::FaviconBank> favicons,
                     std::function<double()> clock, std::shared_ptr<RulesHold> hold = {});
  void pause() override { pause_->pause(); }
  void resume() override { pause_->resume(clock_()); }
  void setRules(const engine::ExclusionList& rules) override { rules_->swap(rules); }
  void setWords(const engine::WordList& words) override { words_->swap(words); }
  void holdRules(const std::optional<std::string>& why) override {
    if (hold_) hold_->set(why);
  }
  void bankFavicon(const std::string& host) override;

 private:
  std::shared_ptr<RulesHold> hold_;
  std::shared_ptr<engine::CaptureSwitch> pause_;
  std::shared_ptr<engine::SwappableRules> rules_;
  std::shared_ptr<engine::SwappableWords> words_;
  std::shared_ptr<engine::FaviconBank> favicons_;
  std::function<double()> clock_;
};

struct RunnerAssembly {
  live::LiveRunnerFactory factory;  // the platform's runner
  std::shared_ptr<PrimeGate> primeGate;
  std::shared_ptr<engine::FaviconSource> faviconSource;  // optional: none reads no icon
  // The naming model is ready on the local model server; blocks at most a few seconds.
  std::function<bool()> modelReady;
  std::function<std::int64_t()> clearExports;  // optional
  std::function<void(engine::FrontVerdict)> onFrontChange;
  std::function<void(engine::Instant)> aiInFront;
  std::shared_ptr<SchedulerHolder> modEvents;
  std::optional<std::chrono::steady_clock::time_point> launched;
  std::function<double()> clock;  // wall clock; the system's when absent
  std::function<void()> restart;
  std::function<void(const std::optional<std::string>& reason)> shutdown;  // GatewayControl's
  std::function<GrantStatus::State(GrantStatus::Kind)> requestGrant;
  std::function<void(const std::string&)> logUpdate;
  RunnerHolder& runners;
  ControlHolder& controls;
  PauseHolder& pauses;
  ResumeTimer& resume;
  // The desktop's apps by every name their entries give, for the app rules; optional.
  std::function<std::vector<engine::AppFamily>()> appFamilies = {};
  // True while another heavy read of the store runs (the text index's load); optional.
  std::function<bool()> heavyLoadRunning = {};
  // The pace the backlog's catch-up shares with the text index; optional (the runner
  // keeps its own).
  std::shared_ptr<engine::WorkPacer> catchUpPace = {};
  // A further hold on capture beside the rules' (the terms taken back); optional.
  std::shared_ptr<const engine::HaltSignal> termsHold = {};
  // The record of the moment ids handed out before in this data folder; optional.
  std::shared_ptr<engine::IdLedger> momentIds = {};
  // Seconds between distil passes (each followed by the housekeeping chores).
  double distilEvery = LiveRunnerBox::defaultDistilEvery;
  // The rows a housekeeping pass re-indexes at most (0: bounded by time alone).
  std::int64_t rewordRowsAPass = 0;

  // Throws only what the runner factory throws; the holders then stay empty.
  std::shared_ptr<BootRunner> makeRunner(const std::shared_ptr<engine::DataStore>& store) const;

  // A stored decimal such as "paused_until": none when absent, empty, starting with
  // white space or not a whole number text.
  static std::optional<double> parseInstant(const std::optional<std::string>& text);
};

// Asks for a privacy grant and answers the state read before asking; traces how the
// system answered on "control".
GrantStatus::State requestGrant(grants::GrantReading& reading, grants::GrantAsking& asking, GrantStatus::Kind kind);

}  // namespace quorvan::daemon
