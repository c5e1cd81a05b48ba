#include "QuorvanSettingsApp/PrivacyModel.h"

#include <utility>

#include "QuorvanWire/SelfNames.h"

namespace quorvan::settings {

using wire::GatewayResponse;
namespace reply = wire::reply;

PrivacyModel::PrivacyModel(SettingsSeams seams, std::chrono::milliseconds pollEvery)
    : door_(std::move(seams)), pollEvery_(pollEvery) {}

// The life token goes first, so every answer still in flight finds the model gone.
PrivacyModel::~PrivacyModel() { life_.reset(); }

void PrivacyModel::ask(const wire::GatewayRequest& request, SettingsDoor::Done done) {
  door_.ask(request, std::weak_ptr<void>(life_), std::move(done));
}

void PrivacyModel::changed() {
  if (changed_) changed_();
}

void PrivacyModel::note(std::string_view verb, const std::optional<std::string>& refusal) {
  if (!refusal) return;
  door_.note(std::string(verb) + " refused — " + *refusal);
}

void PrivacyModel::load(Then then) {
  ask(wire::ReadRequest::DiagnosticLoggingState{}, [this, then](const GatewayResponse& r) {
    if (const auto* f = r.as<reply::Flag>()) {
      state_.diagnosticLogging = f->value;
      state_.load = PaneLoad::populated;
      state_.loadError.clear();
    } else if (const auto* fail = r.as<reply::Failure>()) {
      // The first read tells whether the daemon can be reached at all; what it says is
      // the pane's error until a later read succeeds.
      state_.load = PaneLoad::error;
      state_.loadError = fail->message;
    }
    changed();
    ask(wire::NotesRequest::SelfNames{std::nullopt}, [this, then](const GatewayResponse& answer) {
      if (const auto* t = answer.as<reply::Text>()) {
        state_.selfNames = t->value;
        changed();
      }
      loadFrameKeep([this, then] {
        startPollingIfNeeded();
        loadHolds(then);
      });
    });
  });
}

void PrivacyModel::loadHolds(Then then) {
  ask(wire::ReadRequest::Health{}, [this, then](const GatewayResponse& r) {
    state_.holds = HoldsShown::of(r);
    changed();
    finish(then);
  });
}

void PrivacyModel::loadFrameKeep(Then then) {
  ask(wire::ReadRequest::FrameKeepState{}, [this, then](const GatewayResponse& r) {
    if (const auto* f = r.as<reply::Flag>()) {
      state_.frameKeep = f->value;
      changed();
    }
    ask(wire::ReadRequest::ReelKeepState{}, [this, then](const GatewayResponse& answer) {
      if (const auto* f = answer.as<reply::Flag>()) {
        state_.reelKeep = f->value;
        changed();
      }
      refreshFrameStats([then](const std::optional<wire::FrameStats>&) { finish(then); });
    });
  });
}

void PrivacyModel::refreshFrameStats(std::function<void(std::optional<wire::FrameStats>)> then) {
  ask(wire::ReadRequest::FrameStats{}, [this, then](const GatewayResponse& r) {
    const auto* s = r.as<reply::FrameStatsCase>();
    if (!s) {
      if (then) then(std::nullopt);
      return;
    }
    state_.frameStats = s->value;
    // The everyday-screenshot size in the storage table follows every fresh total
    // without a disk-use request.
    if (s->value.bytes && state_.diskUsed && state_.diskUsed->frames != s->value.bytes) {
      state_.diskUsed->frames = s->value.bytes;
    }
    changed();
    if (then) then(s->value);
  });
}

void PrivacyModel::refreshDiskUsed(Then then) {
  ask(wire::ReadRequest::DiskUsed{}, [this, then](const GatewayResponse& r) {
    if (const auto* d = r.as<reply::DiskUsedCase>()) {
      state_.diskUsed = d->value;
      changed();
    }
    finish(then);
  });
}

void PrivacyModel::paneOpened(Then then) {
  refreshFrameStats([this, then](const std::optional<wire::FrameStats>&) {
    refreshDiskUsed([this, then] {
      startPollingIfNeeded();
      // A pause may have begun or ended (its timer) since the pane was last shown.
      loadHolds(then);
    });
  });
}

bool PrivacyModel::pollNeeded() const {
  const auto& s = state_;
  if (s.confirmingFrameKeepOff && (!s.frameStats || !s.frameStats->bytes)) return true;
  if (s.frameStats && !s.frameStats->bytes) return true;
  return !s.frameKeep && s.frameStats && s.frameStats->purge && s.frameStats->purge->daysToClear() > 0;
}

void PrivacyModel::startPollingIfNeeded() {
  if (pollArmed_ || !pollNeeded()) return;
  pollArmed_ = true;
  const std::uint64_t generation = ++pollGeneration_;
  std::weak_ptr<int> life = life_;
  door_.main().postAfter(pollEvery_, [this, life, generation] {
    if (life.expired()) return;
    pollTick(generation);
  });
}

// One poll: a frame-statistics read, then the next sleep or the end. A poll stopped
// meanwhile (its generation is no longer current) ends at its next check.
void PrivacyModel::pollTick(std::uint64_t generation) {
  if (generation != pollGeneration_ || !pollArmed_) return;
  refreshFrameStats([this, generation](const std::optional<wire::FrameStats>&) {
    if (generation != pollGeneration_ || !pollArmed_) return;
    if (pollNeeded()) {
      std::weak_ptr<int> life = life_;
      door_.main().postAfter(pollEvery_, [this, life, generation] {
        if (life.expired()) return;
        pollTick(generation);
      });
      return;
    }
    pollArmed_ = false;
    changed();
    if (!state_.frameKeep) refreshDiskUsed({});
  });
}

void PrivacyModel::stopPolling() {
  if (!pollArmed_) return;
  pollArmed_ = false;
  ++pollGeneration_;
}

void PrivacyModel::toggleDiagnosticLogging(bool on, Then then) {
  ask(wire::ControlRequest::SetDiagnosticLogging{on}, [this, then](const GatewayResponse& r) {
    state_.diagnosticLoggingRefusal = switchRefusal(r);
    note("set_diagnostic_logging", state_.diagnosticLoggingRefusal);
    changed();
    load(then);
  });
}

void PrivacyModel::saveSelfNames(const std::string& text, Then then) {
  const auto names = wire::SelfNames::tidy({text});
  ask(wire::NotesRequest::SelfNames{names}, [this, then](const GatewayResponse& r) {
    if (const auto* t = r.as<reply::Text>()) {
      state_.selfNames = t->value;
      state_.selfNamesRefusal.reset();
    } else if (const auto* f = r.as<reply::Failure>()) {
      state_.selfNamesRefusal =
          f->message == wire::GatewayWire::malformedRequest ? std::string(olderDaemonNames) : f->message;
    } else if (r.as<reply::Unimplemented>()) {
      state_.selfNamesRefusal = std::string(olderDaemonNames);
    } else {
      state_.selfNamesRefusal = "Quorvan answered that with something this app does not understand.";
    }
    note("self_names", state_.selfNamesRefusal);
    changed();
    load(then);
  });
}

void PrivacyModel::writeFrameKeep(bool on, Then then) {
  ask(wire::ControlRequest::SetFrameKeep{on}, [this, then](const GatewayResponse& r) {
    state_.frameKeepRefusal = switchRefusal(r);
    note("set_frame_keep", state_.frameKeepRefusal);
    changed();
    loadFrameKeep([this, then] {
      startPollingIfNeeded();
      finish(then);
    });
  });
}

void PrivacyModel::toggleFrameKeep(bool on, Then then) {
  if (on) {
    writeFrameKeep(true, std::move(then));
    return;
  }
  refreshFrameStats([this, then](const std::optional<wire::FrameStats>& stats) {
    if (stats && stats->screenshots == 0) {
      writeFrameKeep(false, then);
      return;
    }
    // Something would be deleted, or the figures are missing: ask first.
    state_.confirmingFrameKeepOff = true;
    changed();
    startPollingIfNeeded();
    finish(then);
  });
}

void PrivacyModel::confirmFrameKeepOff(Then then) {
  state_.confirmingFrameKeepOff = false;
  changed();
  writeFrameKeep(false, std::move(then));
}

void PrivacyModel::cancelFrameKeepOff() {
  state_.confirmingFrameKeepOff = false;
  changed();
}

void PrivacyModel::writeReelKeep(bool on, Then then) {
  ask(wire::ControlRequest::SetReelKeep{on}, [this, on, then](const GatewayResponse& r) {
    state_.reelKeepRefusal = switchRefusal(r);
    note("set_reel_keep", state_.reelKeepRefusal);
    changed();
    ask(wire::ReadRequest::ReelKeepState{}, [this, on, then](const GatewayResponse& answer) {
      if (const auto* f = answer.as<reply::Flag>()) {
        state_.reelKeep = f->value;
        changed();
      }
      if (!on) {
        refreshDiskUsed(then);
      } else {
        finish(then);
      }
    });
  });
}

void PrivacyModel::toggleReelKeep(bool on, Then then) {
  if (on) {
    writeReelKeep(true, std::move(then));
    return;
  }
  ask(wire::ReadRequest::ReelStats{}, [this, then](const GatewayResponse& r) {
    if (const auto* s = r.as<reply::ReelStatsCase>()) {
      state_.reelStats = s->value;
    } else {
      state_.reelStats.reset();
    }
    if (state_.reelStats && state_.reelStats->meetings == 0) {
      changed();
      writeReelKeep(false, then);
      return;
    }
    state_.confirmingReelKeepOff = true;
    changed();
    finish(then);
  });
}

void PrivacyModel::confirmReelKeepOff(Then then) {
  state_.confirmingReelKeepOff = false;
  changed();
  writeReelKeep(false, std::move(then));
}

void PrivacyModel::cancelReelKeepOff() {
  state_.confirmingReelKeepOff = false;
  changed();
}

}  // namespace quorvan::settings
