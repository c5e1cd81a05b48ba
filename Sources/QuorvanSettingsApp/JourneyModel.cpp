#include "QuorvanSettingsApp/JourneyModel.h"

#include <algorithm>
#include <utility>

#include "QuorvanKit/LocalModelsUndo.h"
#include "QuorvanSettingsApp/JourneyWords.h"

namespace quorvan::settings {

namespace {

// Wraps a continuation so that it does nothing once the model is gone.
template <class F>
auto whileAlive(const std::shared_ptr<int>& life, F f) {
  return [life = std::weak_ptr<int>(life), f = std::move(f)](auto&&... args) mutable {
    if (life.expired()) return;
    f(std::forward<decltype(args)>(args)...);
  };
}

void run(const std::function<void()>& then) {
  if (then) then();
}

const char* b(bool v) { return v ? "true" : "false"; }

bool isConnected(const ConnectableApp& app) { return app.state == connectors::ConnectorState::connected; }

// Runs `each` for the ids one after another (each calls its continuation when it is
// done), then `finish`.
using Each = std::function<void(const std::string&, std::function<void()>)>;
void inTurn(std::shared_ptr<const std::vector<std::string>> ids, std::size_t i, Each each, std::function<void()> finish) {
  if (i >= ids->size()) {
    run(finish);
    return;
  }
  const auto& id = (*ids)[i];
  each(id, [ids, i, each, finish] { inTurn(ids, i + 1, each, finish); });
}

}  // namespace

JourneyModel::JourneyModel(std::shared_ptr<ConnectedAppsModel> connect, JourneyEffects effects,
                           std::shared_ptr<kit::MainQueue> main, std::shared_ptr<kit::BlockingWork> work,
                           std::chrono::milliseconds pollInterval)
    : connect_(std::move(connect)),
      fx_(std::move(effects)),
      main_(std::move(main)),
      work_(std::move(work)),
      pollInterval_(pollInterval) {
  autoInstall_ = canUpdate();
  if (fx_.measureAppSize && work_) {
    // Off the main queue: the walk over the installed files must not hold up the window.
    auto measure = fx_.measureAppSize;
    auto mainQueue = main_;
    std::weak_ptr<int> life = life_;
    work_->run([measure, mainQueue, life, this] {
      auto size = measure();
      mainQueue->post([life, this, size] {
        if (life.expired()) return;
        appBytes_ = size;
        changed();
      });
    });
  }
}

JourneyModel::~JourneyModel() { life_.reset(); }

void JourneyModel::changed() {
  if (changed_) changed_();
}

void JourneyModel::log(const std::string& line) const {
  if (fx_.log) fx_.log(line);
}

void JourneyModel::setAgreedToTerms(bool on) {
  agreedToTerms_ = on;
  changed();
}
void JourneyModel::setAutoInstall(bool on) {
  autoInstall_ = on && canUpdate();
  changed();
}
void JourneyModel::setWroteItDown(bool on) {
  wroteItDown_ = on;
  changed();
}

bool JourneyModel::aiWired() const {
  const auto& apps = connect_->apps();
  return std::any_of(apps.begin(), apps.end(), isConnected);
}

bool JourneyModel::needsHello(JourneyScreen on, bool deriving, const std::optional<GrantPair>& g, bool aiWired,
                              bool storePresent) {
  if (on == JourneyScreen::sayHello) return true;
  return deriving && g && g->screenRecording && g->accessibility && g->microphone && aiWired && storePresent;
}

void JourneyModel::world(bool deriving, std::function<void(JourneyWorld)> then) {
  fx_.grants(whileAlive(life_, [this, deriving, then](std::optional<GrantPair> g) {
    lastGrants_ = g;
    const bool st = fx_.storePresent();
    const bool ai = aiWired();
    auto finish = [this, g, st, ai, then](bool asked, std::optional<bool> h) {
      lastProgress_ = fx_.localModels();
      const bool wa = fx_.warm();
      const bool rp = fx_.recoveryPassed();
      const bool tr = fx_.termsAgreed();
      const bool waived = fx_.microphoneWaived && fx_.microphoneWaived();
      const bool mic = (g && g->microphone) || waived;
      std::string models = "no file";
      if (lastProgress_) {
        const auto c = lastProgress_->downloadsDone();
        models = std::to_string(c.done) + "/" + std::to_string(c.total) + " writer=" +
                 (lastProgress_->writerAlive() ? "alive" : "gone");
      }
      log(std::string("world: door=") + (g ? "ok" : "NO ANSWER") + " sr=" + b(g && g->screenRecording) + " " +
          "ax=" + b(g && g->accessibility) + " mic=" + b(mic) + (waived ? " (waived)" : "") + " ai=" + b(ai) +
          " store=" + b(st) + " " + "hello=" + (!asked ? "not asked" : !h ? "NO ANSWER" : b(*h)) + " warm=" + b(wa) +
          " " + "recovery=" + b(rp) + " terms=" + b(tr) + " " + "models=" + models);
      changed();
      then(JourneyWorld{g && g->screenRecording, g && g->accessibility, mic, ai, st, h == true, wa, rp, tr});
    };
    // A waived microphone counts as settled for the hello too.
    auto settled = g;
    if (settled && fx_.microphoneWaived && fx_.microphoneWaived()) settled->microphone = true;
    if (needsHello(screen_, deriving, settled, ai, st)) {
      fx_.hello(whileAlive(life_, [this, finish](std::optional<bool> h) {
        lastHello_ = h;
        finish(true, h);
      }));
    } else {
      finish(false, lastHello_);
    }
  }));
}

void JourneyModel::start(std::function<void()> then) {
  connect_->scan(whileAlive(life_, [this, then] {
    auto wired = fx_.loadWired ? fx_.loadWired() : std::optional<std::vector<std::string>>(std::vector<std::string>{});
    wiredUnknown_ = !wired.has_value();
    if (wiredUnknown_) log("start: the receipt of the AI apps this journey plugged in does not read");
    wiredThisRun_ = wired.value_or(std::vector<std::string>{});
    world(true, [this, then](JourneyWorld w) {
      screen_ = Journey::derive(w);
      auto rest = [this, then] {
        log("start: derived screen " + std::string(name(screen_)));
        if (screen_ == JourneyScreen::done && (!wiredThisRun_.empty() || wiredUnknown_)) {
          wiredThisRun_.clear();
          wiredUnknown_ = false;
          if (fx_.saveWired) fx_.saveWired({});
        }
        changed();
        syncPoll();
        run(then);
      };
      if (screen_ == JourneyScreen::recoveryKey) {
        readPhrase(rest);
      } else {
        rest();
      }
    });
  }));
}

void JourneyModel::stop() {
  ++pollGeneration_;
  polling_ = false;
}

void JourneyModel::syncPoll() {
  if (!Journey::pollable(screen_)) {
    stop();
    return;
  }
  if (polling_) return;  // an existing poll is never restarted
  polling_ = true;
  schedulePass(++pollGeneration_);
}

void JourneyModel::schedulePass(std::uint64_t generation) {
  main_->postAfter(pollInterval_, whileAlive(life_, [this, generation] { pass(generation); }));
}

void JourneyModel::pass(std::uint64_t generation) {
  if (generation != pollGeneration_) return;
  if (!Journey::pollable(screen_)) {
    polling_ = false;
    return;
  }
  if (startingAfterTerms_) {  // setup's own asks move the window once the daemon answers
    schedulePass(generation);
    return;
  }
  const bool deriving = screen_ == JourneyScreen::welcome || screen_ == JourneyScreen::warming;
  world(deriving, [this, generation, deriving](JourneyWorld w) {
    if (generation != pollGeneration_) return;
    if (screen_ == JourneyScreen::localModels) wakeTheWriterIfNeeded();
    if (!deriving) {
      log("poll: holding " + std::string(name(screen_)) + " (buttons track the world)");
      schedulePass(generation);
      return;
    }
    const auto next = Journey::advanced(screen_, w);
    if (next == screen_) {
      log("poll: holding " + std::string(name(screen_)));
      schedulePass(generation);
      return;
    }
    log("poll: " + std::string(name(screen_)) + " \u2192 " + std::string(name(next)));
    moveTo(next, [this, generation] {
      if (generation == pollGeneration_ && polling_) schedulePass(generation);
    });
  });
}

// Sets the screen, reads the recovery words when it is theirs, then lets the poll follow.
void JourneyModel::moveTo(JourneyScreen next, std::function<void()> then) {
  screen_ = next;
  changed();
  auto settle = [this, then] {
    syncPoll();
    run(then);
  };
  if (next == JourneyScreen::recoveryKey) {
    readPhrase([this, settle] {
      changed();
      settle();
    });
  } else {
    settle();
  }
}

// The recovery words, read as their step opens. The first read comes just after the
// daemon made its store and key (setup goes on at its first answer), when a busy daemon
// may not answer in time: a read that failed is shown and asked again while the step
// shows, so the words take its place once they come, rather than the user being left
// to go on without them. Bounded: a failure that lasts only says the same again.
void JourneyModel::readPhrase(std::function<void()> then) {
  const auto generation = ++phraseGeneration_;
  fx_.phrase(whileAlive(life_, [this, generation, then](RecoveryRead r) {
    lastPhrase_ = std::move(r);
    if (const auto* failed = std::get_if<RecoveryFailed>(&*lastPhrase_)) {
      log("recovery: the words did not read (" + failed->message + "); asking again while the step shows");
      phraseAgain(generation, phraseAsks);
    }
    run(then);
  }));
}

void JourneyModel::phraseAgain(std::uint64_t generation, int asksLeft) {
  if (asksLeft <= 0) return;
  const auto current = [this, generation] {
    return generation == phraseGeneration_ && screen_ == JourneyScreen::recoveryKey && !cancelling_;
  };
  main_->postAfter(pollInterval_, whileAlive(life_, [this, generation, asksLeft, current] {
    if (!current()) return;
    fx_.phrase(whileAlive(life_, [this, generation, asksLeft, current](RecoveryRead r) {
      if (!current()) return;
      const bool read = std::holds_alternative<RecoveryWords>(r);
      if (read) log("recovery: the words read now");
      if (lastPhrase_ != r) {
        lastPhrase_ = std::move(r);
        changed();
      }
      if (!read) phraseAgain(generation, asksLeft - 1);
    }));
  }));
}

void JourneyModel::beginSetup(std::function<void()> then) {
  if (!agreedToTerms_ || startingAfterTerms_ || cancelling_) {
    run(then);
    return;
  }
  if (auto failed = fx_.markTermsAgreed()) {
    notKept_ = std::string(JourneyWords::Welcome::termsNotKept) + *failed;
    log("button: setup quorvan \u2192 the terms receipt could not be written (" + *failed + "); setup stays");
    changed();
    run(then);
    return;
  }
  notKept_.reset();
  fx_.setAutoInstall(autoInstall_);
  startingAfterTerms_ = true;
  changed();
  afterTheTerms(startAsks, std::move(then));
}

// A fresh home's daemon makes its store only once the terms are agreed, so the first
// asks after the receipt may find it still starting (a loaded machine takes longer than
// one ask waits). No answer is not "nothing granted": the welcome screen says Quorvan is
// starting and asks again, and only a daemon silent through every ask sends the journey
// on to the first permission step as before.
void JourneyModel::afterTheTerms(int asksLeft, std::function<void()> then) {
  world(true, [this, asksLeft, then](JourneyWorld w) {
    if (screen_ != JourneyScreen::welcome || cancelling_) {  // sent elsewhere, or Cancel install pressed meanwhile
      startingAfterTerms_ = false;
      changed();
      run(then);
      return;
    }
    if (!lastGrants_ && asksLeft > 1) {
      log("button: setup quorvan \u2192 no answer yet, Quorvan is starting now the terms are agreed; asking again");
      main_->postAfter(pollInterval_, whileAlive(life_, [this, asksLeft, then] { afterTheTerms(asksLeft - 1, then); }));
      return;
    }
    startingAfterTerms_ = false;
    const auto next = Journey::afterSetup(w);
    log("button: setup quorvan \u2192 " + std::string(name(next)) + " \u00B7 terms agreed \u00B7 auto-install=" +
        b(autoInstall_));
    // The poll that runs on the welcome screen goes on when the next screen is pollable.
    moveTo(next, then);
  });
}

void JourneyModel::ask(const std::string& kind, std::function<void()> then) {
  log("button: request_grant(" + kind + ") \u2192");
  asked_.insert(kind);
  changed();
  fx_.requestGrant(kind, whileAlive(life_, [this, kind, then] {
    log("button: request_grant(" + kind + ") returned \u2014 the poll re-reads; the desktop decides");
    run(then);
  }));
}

void JourneyModel::nextFromPermission(std::function<void()> then) {
  const auto from = screen_;
  world(false, [this, from, then](JourneyWorld w) {
    const auto next = Journey::advanced(from, w);
    if (screen_ == next) {
      run(then);
      return;
    }
    log("button: next \u2192 " + std::string(name(next)));
    moveTo(next, then);
  });
}

bool JourneyModel::microphoneUnavailable() const {
  return lastGrants_ && !lastGrants_->microphone && !lastGrants_->microphoneDenied;
}

void JourneyModel::skipMicrophone(std::function<void()> then) {
  if (screen_ != JourneyScreen::microphone) {
    run(then);
    return;
  }
  if (fx_.markMicrophoneWaived) fx_.markMicrophoneWaived();
  world(false, [this, then](JourneyWorld w) {
    const auto next = Journey::advanced(JourneyScreen::microphone, w);
    log("button: go on without meeting recording \u2192 " + std::string(name(next)));
    if (next == screen_) {
      run(then);
      return;
    }
    moveTo(next, then);
  });
}

bool JourneyModel::recoveryNextEnabled(const std::optional<RecoveryRead>& read, bool wroteItDown) {
  if (!read) return false;
  if (std::holds_alternative<RecoveryFailed>(*read)) return true;
  return wroteItDown;
}

void JourneyModel::continueFromRecoveryKey() {
  if (!recoveryNextEnabled(lastPhrase_, wroteItDown_)) return;
  if (auto failed = fx_.markRecoveryPassed()) {
    notKept_ = std::string(JourneyWords::RecoveryKey::notKept) + *failed;
    log("button: recovery key next \u2192 the recovery mark could not be written (" + *failed + "); setup stays");
    changed();
    return;
  }
  notKept_.reset();
  log("button: recovery key next \u2192 plugIn");
  screen_ = JourneyScreen::plugIn;
  changed();
  syncPoll();
}

void JourneyModel::continueToLocalModels() {
  screen_ = JourneyScreen::localModels;
  lastProgress_ = fx_.localModels();
  changed();
  syncPoll();
}

bool JourneyModel::finishesWithoutAI() const { return screen_ == JourneyScreen::sayHello && !aiWired() && !canFinish(); }

bool JourneyModel::finishWithoutAI() {
  if (!finishesWithoutAI()) return false;
  if (fx_.markAgentsLater) fx_.markAgentsLater();
  log("button: finish setup with no AI app plugged in \u2014 connecting one is left to Settings");
  return true;
}

void JourneyModel::continueToSayHello() {
  screen_ = JourneyScreen::sayHello;
  changed();
  syncPoll();
}

void JourneyModel::setWired(const std::string& id, bool on, std::function<void()> then) {
  auto before = std::make_shared<std::vector<std::string>>(wiredThisRun_);
  auto after = whileAlive(life_, [this, id, on, before, then] {
    if (on) {
      const auto& apps = connect_->apps();
      const bool took = std::any_of(apps.begin(), apps.end(), [&](const auto& a) { return a.id == id && isConnected(a); });
      if (took && std::find(wiredThisRun_.begin(), wiredThisRun_.end(), id) == wiredThisRun_.end()) {
        wiredThisRun_.push_back(id);
      }
    } else {
      std::erase(wiredThisRun_, id);
    }
    if (wiredThisRun_ != *before && fx_.saveWired) fx_.saveWired(wiredThisRun_);
    changed();
    run(then);
  });
  if (on) {
    connect_->connect(id, after);
  } else {
    connect_->disconnect(id, after);
  }
}

void JourneyModel::selectAll(std::function<void()> then) {
  auto ids = std::make_shared<std::vector<std::string>>();
  // Only what can be plugged in: an app whose switch is off for a reason (not installed)
  // is left as its switch shows it.
  for (const auto& a : connect_->apps())
    if (!isConnected(a) && !connect_->unavailable(a)) ids->push_back(a.id);
  inTurn(ids, 0, whileAlive(life_, [this](const std::string& id, std::function<void()> next) { setWired(id, true, next); }),
         then);
}

void JourneyModel::unselectAll(std::function<void()> then) {
  auto ids = std::make_shared<std::vector<std::string>>();
  for (const auto& a : connect_->apps())
    if (isConnected(a)) ids->push_back(a.id);
  inTurn(ids, 0, whileAlive(life_, [this](const std::string& id, std::function<void()> next) {
           connect_->disconnect(id, whileAlive(life_, [this, id, next] {
             const auto before = wiredThisRun_;
             std::erase(wiredThisRun_, id);
             if (wiredThisRun_ != before && fx_.saveWired) fx_.saveWired(wiredThisRun_);
             changed();
             run(next);
           }));
         }),
         then);
}

std::vector<std::string> JourneyModel::toUnwire(const std::vector<std::string>& wired,
                                                const std::vector<std::string>& connected) {
  std::vector<std::string> out;
  for (const auto& id : wired)
    if (std::find(connected.begin(), connected.end(), id) != connected.end()) out.push_back(id);
  return out;
}

JourneyModel::Progress::Receipts JourneyModel::receipts() const {
  return lastProgress_ ? lastProgress_->installed : Progress::Receipts{};
}

std::optional<LocalModelsScreen::Estimate> JourneyModel::estimate() const {
  return LocalModelsScreen::estimate(lastProgress_, writerAlive(), fx_.now ? fx_.now() : 0);
}

std::vector<std::string> JourneyModel::cancelDeletes() const {
  const auto r = receipts();
  // Only what is on disk: a folder the setup never made is not one the cancel removes.
  auto out = kit::LocalModelsUndo::describe(kit::LocalModelsUndo::onDisk(kit::LocalModelsUndo::planNow(r)));
  if (fx_.installRemoves)
    for (auto& line : fx_.installRemoves()) out.push_back(std::move(line));
  return out;
}
std::vector<std::string> JourneyModel::cancelKeeps() const {
  auto out = kit::LocalModelsUndo::keeps(receipts());
  if (fx_.installKeeps)
    for (auto& line : fx_.installKeeps()) out.push_back(std::move(line));
  return out;
}
std::vector<std::string> JourneyModel::cancelCaveats() const { return kit::LocalModelsUndo::caveats(receipts()); }

void JourneyModel::wakeTheWriterIfNeeded() {
  if (wokeWriter_) return;
  if (!LocalModelsScreen::needsWake(lastProgress_, writerAlive())) return;
  wokeWriter_ = true;
  log("wake: the download's writer is gone with rows not done \u2014 opening the menu app");
  if (fx_.wakeWriter) fx_.wakeWriter();
}

void JourneyModel::cancelInstall(std::function<void()> then) {
  if (cancelling_) {
    run(then);
    return;
  }
  cancelling_ = true;
  stop();
  changed();
  std::vector<std::string> connected;
  for (const auto& a : connect_->apps())
    if (isConnected(a)) connected.push_back(a.id);
  // A receipt that did not read cannot say which apps were plugged in here: every app
  // whose config holds Quorvan's own entry is unplugged, rather than none.
  auto ids = std::make_shared<std::vector<std::string>>(wiredUnknown_ ? connected : toUnwire(wiredThisRun_, connected));
  std::string listed;
  for (const auto& id : *ids) listed += (listed.empty() ? "\"" : ", \"") + id + "\"";
  log("button: cancel install \u2014 unplugging [" + listed + "]");
  inTurn(ids, 0,
         whileAlive(life_, [this](const std::string& id, std::function<void()> next) { connect_->disconnect(id, next); }),
         whileAlive(life_, [this, then] {
           wiredThisRun_.clear();
           wiredUnknown_ = false;
           if (fx_.saveWired) fx_.saveWired({});
           const auto progress = lastProgress_ ? lastProgress_ : fx_.localModels();
           fx_.cancelInstall(progress, whileAlive(life_, [this, then](CancelOutcome outcome) {
             cancelled_ = std::move(outcome);
             changed();
             run(then);
           }));
         }));
}

}  // namespace quorvan::settings
