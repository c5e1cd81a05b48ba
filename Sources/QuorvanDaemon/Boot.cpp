#include "QuorvanDaemon/Boot.h"

#include "QuorvanDaemon/CleanStop.h"
#include "QuorvanDaemon/DataFolderMount.h"

#include <cstdlib>
#include <string_view>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "QuorvanEngine/StoreLanes.h"
#include "QuorvanEngine/MeetingPlatform/MeetingPlatformRegistry.h"
#include "QuorvanEngine/Profile/Profile.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanWire/QuorvanClient.h"
#include "QuorvanWire/StoreMessage.h"

namespace quorvan::daemon {

using engine::Trace;
using grants::GrantKind;
using wire::StoreMessage;

namespace {

void bootTrace(std::string_view channel, std::string line) {
  Trace::log(channel, [&] { return line; });
}

std::string stateWord(grants::GrantState s) { return std::string(grants::wire(s)); }

}  // namespace

BootOutcome Boot::failed(std::string cause) {
  failure = Failure{std::move(cause), false};
  return {BootOutcome::BootFailed{dispositionAfterBootFailure(now(), journal, policy)}};
}

BootOutcome Boot::passingFailure(std::string cause) {
  // Not journalled: giving up is for a cause that lasts, and this one goes by itself.
  failure = Failure{std::move(cause), true};
  return {BootOutcome::BootFailed{ExitDisposition::restart}};
}

void Boot::pause(std::chrono::milliseconds wait) {
  if (pauseFor) {
    pauseFor(wait);
  } else {
    std::this_thread::sleep_for(wait);
  }
}

namespace {
// The keyring is not there to answer yet: no session bus, or no Secret Service on it (at
// login both come up a little after the user's services do); a service with no default
// keyring yet (one started before the login made or loaded it); or a look it did not
// answer within the look's bound (busy, stopped, or holding the call on a prompt).
bool keyringNotThereYet(const StoreKeyError& e) {
  return e.kind() == StoreKeyError::Kind::keychain &&
         (e.value() == StoreKeyError::notAvailableStatus || e.value() == StoreKeyError::noDefaultKeyringStatus ||
          e.value() == StoreKeyError::noAnswerStatus);
}

std::string keyringCause(const StoreKeyError& e) {
  if (keyringNotThereYet(e) && e.value() == StoreKeyError::noDefaultKeyringStatus)
    return "the login keyring is not there yet (the Secret Service answers but has no default keyring to keep the "
           "store key in)";
  if (keyringNotThereYet(e) && e.value() == StoreKeyError::noAnswerStatus)
    return "the login keyring did not answer (a look at it was given up on after " +
           std::to_string(StoreKeyError::lookLimitSeconds) + " s)";
  if (keyringNotThereYet(e))
    return "the login keyring cannot be reached (no session bus or no Secret Service yet)";
  if (e.kind() == StoreKeyError::Kind::wrongSize)
    return "the store key in the login keyring has " + std::to_string(e.value()) + " bytes, not 16";
  return "the login keyring failed (status " + std::to_string(e.value()) + ")";
}

// What health (so the menu) says while the boot waits on a keyring not there yet.
std::string keyringWaitReason(const StoreKeyError& e) {
  if (e.value() == StoreKeyError::noDefaultKeyringStatus)
    return "waiting for the login keyring, which is not there yet (the Secret Service has no default keyring to keep "
           "the store key in)";
  if (e.value() == StoreKeyError::noAnswerStatus)
    return "waiting for the login keyring, which did not answer (a look at it was given up on after " +
           std::to_string(StoreKeyError::lookLimitSeconds) + " s)";
  return "waiting for the login keyring, which cannot be reached yet (no session bus or no Secret Service)";
}
}  // namespace

std::string Boot::keyItemUnreadable(std::int64_t bytes) {
  return "store locked: the login keyring item that holds Quorvan's store key is " + std::to_string(bytes) +
         " bytes, not 16, so it cannot be read as a key (another program may have overwritten it), and Quorvan did "
         "not open your memory. Nothing of your memory was changed, and the item was left as it is. If you kept your "
         "12-word recovery phrase, you can enter it in Settings \u203a Recovery: the item is then set aside in the "
         "login keyring, kept, and the phrase's key opens your memory.";
}

std::optional<std::string> Boot::passphraseWaitingForTheKeyring(const StorePresence& presence) {
  auto wait = diskFullFirstWait;
  std::chrono::milliseconds waited{0};
  std::optional<std::string> told;  // the cause the log and the health say now
  int looks = 0;
  for (;;) {
    ++looks;
    try {
      auto passphrase = key.passphrase(presence);
      if (told) {
        bootTrace("boot", "the login keyring answers now; booting on");
        std::printf("quorvan: boot → the login keyring answers now; booting on\n");
        std::fflush(stdout);
      }
      return passphrase;
    } catch (const StoreKeyError& e) {
      // A keyring not reached yet, or locked, passes by itself at login (or once the
      // user unlocks it): waited for, up to the bound.
      const bool locked = e.kind() == StoreKeyError::Kind::interactionNotAllowed;
      if (!(keyringNotThereYet(e) || locked) || waited >= passingWaitLimit) throw;
      // Said loudly, not only in the diagnostic log: a boot that waits must say why, and
      // says it again whenever the cause changes (a look given up on, then a locked
      // keyring, say).
      const std::string cause = locked ? std::string(keyringLockedWait) : keyringCause(e);
      if (told != cause) {
        std::printf("quorvan: boot → WAITING · %s; trying again with growing pauses\n", cause.c_str());
        std::fflush(stdout);
        stayUpReporting(locked ? std::string(keyringLockedWait) : keyringWaitReason(e));
        told = cause;
      } else {
        // Each look again said too, so that whoever watches the wait sees it go on.
        std::printf("%s\n", waitLookedAgain("the login keyring", looks, waited, wait).c_str());
        std::fflush(stdout);
      }
    }
    pause(wait);
    waited += wait;
    // Asking the keyring is cheap: the pauses stay short, so an unlock is seen at once.
    wait = std::min(wait * 2, passingLongestWait);
  }
}

std::string Boot::waitLookedAgain(std::string_view what, int look, std::chrono::milliseconds waited,
                                  std::chrono::milliseconds next) {
  const auto seconds = [](std::chrono::milliseconds ms) { return std::to_string((ms.count() + 500) / 1000) + " s"; };
  return "quorvan: boot · still waiting — look " + std::to_string(look) + " at " + std::string(what) + ", " +
         seconds(waited) + " waited; the next in " + seconds(next);
}

std::string Boot::stayUpReporting(std::string reason) {
  // The box is written only here, before the door is claimed; afterwards the health
  // answer only reads it.
  auto box = std::make_shared<std::string>(std::move(reason));
  const std::string suffix = StoreMessage(StoreMessage::Fixed::gatewayUnavailableSuffix).text();
  std::shared_ptr<wire::Gateway> gateway;
  try {
    auto reading = box;
    // Nothing is read without a store: an empty answer to an agent says why, never
    // "No matches." as if the user's memory held nothing.
    gateway = makeGateway(nullptr, [reading] {
      Health health = Health::unhealthy(*reading);
      health.storeTrouble = *reading;
      return health;
    });
  } catch (...) {
    *box += suffix;
  }
  if (gateway) {
    try {
      door.claim(gateway);
    } catch (...) {
      *box += suffix;
    }
  }
  journal.clear();
  return *box;
}

BootOutcome Boot::run() {
  // What failed before this boot failed over a store it no longer serves: the lanes
  // are judged afresh over the store it opens.
  engine::StoreLanes::reset();
  if (meetingPlatforms.empty()) {
    bootTrace("boot", "no meeting platforms handed in — refusing to serve (m:682 F6)");
    return failed("this build carries no meeting platforms");
  }
  for (const auto& p : meetingPlatforms) platforms.registerPlatform(p);
  {
    std::vector<std::string> ids;
    for (const auto& p : platforms.all()) ids.push_back(p->id());
    std::sort(ids.begin(), ids.end());
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : ", ") + id;
    bootTrace("boot", "meeting platforms registered: [" + joined + "]");
  }

  signals.install(onStop);

  try {
    support.ensure();
  } catch (const std::exception& e) {
    return failed(std::string("Quorvan's data folder cannot be prepared: ") + e.what());
  } catch (...) {
    return failed("Quorvan's data folder cannot be prepared");
  }

  if (!lock.acquire()) {
    // Only a lock another process holds is another instance; a lock file that cannot be
    // opened is a disk that will not take it.
    if (const int error = lock.openError(); error == EROFS)
      return passingFailure(std::string(DataFolderMount::readOnlyWords));
    else if (error != 0)
      return failed("the instance lock file cannot be opened (" + std::string(std::strerror(error)) + ")");
    return {BootOutcome::NotThisInstance{}};
  }

  const StorePresence presence = storePresence();

  std::optional<std::string> passphrase;
  try {
    passphrase = passphraseWaitingForTheKeyring(presence);
  } catch (const StoreKeyError& e) {
    if (e.kind() == StoreKeyError::Kind::interactionNotAllowed) {
      // Still locked after the whole wait: started again to wait on, never counted.
      bootTrace("boot", "LOCKED KEY — the login keyring is still locked (status " + std::to_string(e.value()) +
                        "); nothing was minted, no capture. Exiting to be started again and wait on.");
      return passingFailure(std::string(keyringLockedWait));
    }
    if (e.kind() == StoreKeyError::Kind::noKeyForExistingStore) {
      store::StoreFiles::StoreOnDisk census;
      census.folder = "(unknown)";
      if (presence.somethingIsHere) census = *presence.somethingIsHere;
      bootTrace("boot", "HARD STOP — this computer holds no key and Quorvan's folder is not empty (" +
                        std::to_string(census.present.size()) + " item(s), " +
                        std::to_string(census.couldNotRead.size()) + " unreadable). Nothing was minted.");
      return {BootOutcome::HardStop{stayUpReporting(StoreDisposition::folderIsNotEmpty(census))}};
    }
    if (keyringNotThereYet(e)) return passingFailure(keyringCause(e));
    if (e.kind() == StoreKeyError::Kind::wrongSize) {
      // An item of the wrong length (a program of this user's overwrote it) opens
      // nothing, and no restart mends it; the recovery phrase does, so the daemon stays
      // up to say so and to take the phrase.
      bootTrace("boot", "HARD STOP — " + keyringCause(e) + "; nothing was minted, waiting for the recovery phrase");
      return {BootOutcome::HardStop{stayUpReporting(keyItemUnreadable(e.value()))}};
    }
    return failed(keyringCause(e));
  } catch (const std::exception& e) {
    return failed(std::string("the store key could not be read: ") + e.what());
  } catch (...) {
    return failed("the store key could not be read");
  }

  StoreDisposition disposition = openStore(passphrase);
  if (disposition.isDiskFull()) {
    // A full disk is not a damaged store: the gateway says so while it lasts, and the
    // store is opened, and served, as soon as there is room. A stop request ends the
    // process from the signal trap's own thread, so this wait never holds it.
    bootTrace("boot", "DISK FULL — the store could not be opened for want of room; trying again until there is room");
    stayUpReporting(*disposition.healthReason());
    auto wait = diskFullFirstWait;
    while (disposition.isDiskFull()) {
      pause(wait);
      wait = std::min(wait * 2, diskFullLongestWait);
      disposition = openStore(passphrase);
    }
    bootTrace("boot", "DISK FULL no longer — the store open went on");
  }
  if (std::holds_alternative<StoreDisposition::Unreadable>(disposition.value)) {
    if (disposition.isMigrationOwed())
      bootTrace("boot", "STORE WAITS FOR A MIGRATION — " + std::get<StoreDisposition::Unreadable>(disposition.value).reason);
    return {BootOutcome::HardStop{stayUpReporting(*disposition.healthReason())}};
  }
  const StoreHandle store = disposition.store();
  const bool fresh = disposition.isFresh();

  {
    std::optional<std::string> setting;
    try {
      setting = store->setting(std::string(Trace::settingsKey));
    } catch (...) {
    }
    // The end-to-end test turns the diagnostic log on for its run, so that a failure
    // shows what the daemon saw; nothing an installed product starts sets it, and its
    // use is logged.
    const char* testTrace = std::getenv("QUORVAN_TEST_TRACE");
    const bool forced = testTrace && std::string_view(testTrace) == "1";
    Trace::setEnabled(forced || Trace::enabled(setting));
    if (forced) bootTrace("boot", "TEST diagnostic log on (QUORVAN_TEST_TRACE)");
  }

  const std::optional<std::string> sidecars = unreadableSidecars(passphrase);
  if (sidecars) bootTrace("boot", "STORES DISAGREE ON THE KEY — " + *sidecars);

  // A fresh store beside foreign items means the truth file went missing; the marker
  // outlives this boot until the user clears it.
  std::optional<std::string> truthMessage;
  {
    const bool lostThisBoot =
        fresh && presence.somethingIsHere && !presence.somethingIsHere->beyondOurLayout.empty();
    bool unrecorded = false;
    if (lostThisBoot) {
      try {
        store->putSetting(std::string(truthLostKey), "yes");
      } catch (const std::exception& e) {
        bootTrace("boot", std::string("COULD NOT RECORD THE LOST-TRUTH-FILE MARKER — ") + e.what() +
                          ". This boot still reports it; a later boot may not.");
        unrecorded = true;
      }
    }
    bool stored = false;
    try {
      stored = store->setting(std::string(truthLostKey)) == std::optional<std::string>("yes");
    } catch (const std::exception& e) {
      bootTrace("boot", std::string("COULD NOT READ THE LOST-TRUTH-FILE MARKER — ") + e.what());
    }
    if (lostThisBoot || stored) {
      truthMessage = StoreMessage(StoreMessage::TruthFileWasNotThere{unrecorded}).text();
      // What was found is named, so that a report of the alarm shows what raised it.
      std::string found;
      if (lostThisBoot) {
        const auto& items = presence.somethingIsHere->beyondOurLayout;
        for (std::size_t i = 0; i < items.size() && i < 5; ++i) found += (i ? ", " : " (found: ") + items[i];
        found += items.size() > 5 ? ", and " + std::to_string(items.size() - 5) + " more)" : std::string(")");
      }
      bootTrace("boot", "TRUTH FILE MISSING — " + *truthMessage + found);
    }
  }

  // A store that opens with far fewer memories than it held at the last clean stop has
  // lost part of itself on disk: said as loudly as a missing store file.
  if (!truthMessage && heldAtCleanStop) {
    try {
      if (auto held = heldAtCleanStop()) {
        if (auto shrunk = CleanStop::shrunkMessage(*held, store->memoryCount(), store->memoriesRemoved())) {
          truthMessage = *shrunk;
          bootTrace("boot", "STORE OPENED SHORT — " + *shrunk);
        }
      }
    } catch (const std::exception& e) {
      bootTrace("boot", std::string("COULD NOT COUNT THE STORE AGAINST ITS LAST CLEAN STOP — ") + e.what());
    }
  }

  if (fresh) seedFreshStore(store);

  if (termsAgreed) {
    // Whether this store was ever captured into by a build that asks for the terms: only
    // a store without that mark, holding moments, comes from before the question.
    const auto markAsked = [&] {
      try {
        store->putSetting(std::string(termsAskedKey), "yes");
      } catch (const std::exception& e) {
        bootTrace("boot", std::string("COULD NOT MARK THE STORE AS ASKING FOR THE TERMS — ") + e.what());
      }
    };
    const bool agreed = termsAgreed();
    bool asked = fresh;
    std::int64_t captured = 0;
    if (!agreed && !fresh) {
      try {
        asked = store->setting(std::string(termsAskedKey)) == std::optional<std::string>("yes");
        if (!asked) captured = store->momentCount();
      } catch (const std::exception& e) {
        // Unknown: the gate holds (recording without the user's agreement is the worse mistake).
        asked = true;
        bootTrace("boot", std::string("COULD NOT READ WHETHER THE STORE PREDATES THE TERMS — ") + e.what() +
                          "; waiting for them");
      }
    }
    if (agreed) {
      markAsked();
      if (termsHold) termsHold->require();
    } else if (asked || captured == 0) {
      markAsked();
      if (termsHold) termsHold->require();
      grants = grants::GrantGate(grants.reading(), termsAgreed);
      bootTrace("boot", fresh ? "the terms are not agreed yet — nothing is captured until they are"
                  : asked ? "the terms receipt is missing and this store was captured into by a build that asks for "
                            "them — nothing is captured until they are agreed again"
                          : "the terms are not agreed yet and the store holds no captured moment — nothing is "
                            "captured until they are");
    } else {
      bootTrace("boot", "the terms receipt is missing, and the store's " + std::to_string(captured) +
                        " captured moments were recorded by a build from before the terms were asked for (the store "
                        "carries no mark of the question) — recording as before");
    }
  }
  const bool captureAllowed = grants.captureAllowed();
  {
    auto& reading = grants.reading();
    bootTrace("grants", "screenRecording=" + stateWord(reading.read(GrantKind::screenRecording)) +
                        " accessibility=" + stateWord(reading.read(GrantKind::accessibility)) +
                        " microphone=" + stateWord(reading.read(GrantKind::microphone)) +
                        " → captureAllowed=" + (captureAllowed ? "true" : "false"));
  }

  try {
    runner = makeRunner(store);
  } catch (const std::exception& e) {
    bootTrace("boot", std::string("REFUSING TO RUN — the runner could not be built: ") + e.what());
    return failed(std::string("the capture runner could not be built: ") + e.what());
  }

  std::shared_ptr<wire::Gateway> gateway;
  {
    auto* reading = &grants.reading();
    const grants::GrantGate gate = grants;
    auto isPausedNow = isPaused;
    auto pausedUntilNow = pausedUntil;
    auto heldNow = captureHeld;
    auto runnerNow = runner;
    const auto notice = restartedAfter;
    const auto clock = now;
    const auto diskFullNow = diskFull;
    const auto diskIoErrorNow = diskIoError;
    const auto folderReplaced = dataFolderReplaced;
    const auto termsNow = termsHold;
    const double servingSince = clock ? clock() : 0;
    // A text index missing a table of its own is said at once, whichever reader met it
    // or none, and its repair is owed: never "healthy" while its reads fail.
    const std::weak_ptr<store::EncryptedDataStore> indexed = store;
    HealthAnswer health = [=] {
      LivenessState state;
      // A receipt taken away while the daemon runs unfinishes the setup again.
      state.setupUnfinished = !gate.setupFinished() || (termsNow && termsNow->halted());
      state.screenRecordingGranted = reading->holds(GrantKind::screenRecording);
      state.accessibilityGranted = reading->holds(GrantKind::accessibility);
      state.allStoresOpen = !sidecars.has_value();
      state.storesReason = sidecars;
      state.truthFileLost = truthMessage;
      state.diskFull = diskFullNow && diskFullNow();
      state.diskIoError = diskIoErrorNow && diskIoErrorNow();
      state.lanesFailing = engine::StoreLanes::failing();
      if (const auto held = indexed.lock()) {
        if (const auto damage = held->textIndexDamage()) {
          engine::StoreLanes::repairOwed();
          const std::string said = "a text index (" + *damage + "; it is being rebuilt from its rows)";
          state.lanesFailing = state.lanesFailing ? *state.lanesFailing + "; " + said : said;
        }
        // What the look at the rows found damaged, with what it touches, until mended.
        if (const auto rows = held->rowDamage())
          state.lanesFailing = state.lanesFailing ? *state.lanesFailing + "; " + *rows : *rows;
        // A salvage's loss stays named until the damaged file kept beside the store goes.
        if (const auto salvaged = held->salvageStanding()) {
          state.salvaged = "the store was salvaged (" + *salvaged + "; remove it once nothing more is wanted from it)";
        }
      }
      if (folderReplaced && clock &&
          clock() - servingSince < std::chrono::duration<double>(dataFolderReplacedShownFor).count())
        state.dataFolderReplaced = folderReplaced;
      state.paused = isPausedNow ? isPausedNow() : false;
      state.pausedUntil = pausedUntilNow ? pausedUntilNow() : std::nullopt;
      state.captureHeld = heldNow ? heldNow() : std::nullopt;
      state.distilStalled = runnerNow ? runnerNow->distilStall() : std::nullopt;
      if (notice && clock &&
          clock() - servingSince < std::chrono::duration<double>(wire::RestartNotice::shownFor).count())
        state.restartedAfterFailures = notice->healthReason();
      return Liveness::evaluate(state);
    };
    try {
      gateway = makeGateway(store, std::move(health));
    } catch (const std::exception& e) {
      bootTrace("boot", std::string("REFUSING TO RUN — the gateway could not be built: ") + e.what());
      return failed(std::string("the gateway could not be built: ") + e.what());
    }
  }

  try {
    door.claim(gateway);
  } catch (const std::exception& e) {
    return failed(std::string("the gateway's door could not be claimed: ") + e.what());
  } catch (...) {
    return failed("the gateway's door could not be claimed");
  }

  journal.clear();
  bootTrace("boot", std::string(buildMarker) + " build · " + std::string(engine::Profile::mark()) + " — door claimed (" +
                    std::string(engine::Instance::gatewayID) + "); store open");

  if (captureAllowed) {
    if (runner) runner->startBeat();
    std::string line = "SERVING · " + std::string(buildMarker) + " — capture beat + distil cadence started";
    if (launched) {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - *launched).count();
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f", seconds);
      line += std::string(" · ") + buf + " s after launch";
    }
    bootTrace("boot", line);
    return {BootOutcome::Serving{fresh}};
  }
  // No capture until granted, but what the store already holds is still worked through:
  // moments carried over from an older store are owed their clean text and slices, and
  // they stay unfindable by their screen text until the chores have done their part.
  if (runner) runner->startHousekeeping();
  std::string reason =
      grants.healthReason().value_or(StoreMessage(StoreMessage::Fixed::aGrantIsMissing).text());
  bootTrace("boot", "GATED · " + std::string(buildMarker) + " — " + reason + " (no capture beat)");
  return {BootOutcome::Gated{reason}};
}

std::uint64_t Boot::targetSoftLimit(std::uint64_t soft, std::uint64_t hard) {
  return std::max(soft, std::min(hard, openFileCeiling));
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> Boot::raiseOpenFileLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    int err = errno;
    bootTrace("boot", "open files — could not read the limit (errno " + std::to_string(err) + "); leaving it alone");
    return std::nullopt;
  }
  const std::uint64_t soft = limit.rlim_cur;
  const std::uint64_t hard = limit.rlim_max;
  const bool unlimited = limit.rlim_max == RLIM_INFINITY;
  const std::uint64_t target = std::min<std::uint64_t>(hard, openFileCeiling);
  const std::string hardText = unlimited ? "(hard unlimited, capped at 10240)" : "(hard " + std::to_string(hard) + ")";
  if (soft >= target) {
    bootTrace("boot", "open files — soft limit already " + std::to_string(soft) + " " + hardText);
    return std::make_pair(soft, soft);
  }
  limit.rlim_cur = static_cast<rlim_t>(target);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    int err = errno;
    bootTrace("boot", "open files — REFUSED the raise " + std::to_string(soft) + " → " + std::to_string(target) +
                      " (errno " + std::to_string(err) + "); a long meeting can still run out of file handles");
    return std::nullopt;
  }
  bootTrace("boot", "open files — soft limit " + std::to_string(soft) + " → " + std::to_string(target) + " " + hardText);
  return std::make_pair(soft, target);
}

MainAction mainAction(const BootOutcome& outcome) {
  if (auto* f = std::get_if<BootOutcome::BootFailed>(&outcome.value)) return {exitCode(f->disposition)};
  if (std::holds_alternative<BootOutcome::NotThisInstance>(outcome.value)) return {2};
  return {std::nullopt};
}

}  // namespace quorvan::daemon

namespace quorvan::daemon {
std::vector<std::shared_ptr<const engine::MeetingPlatform>> shippedMeetingPlatforms() { return {}; }
}  // namespace quorvan::daemon
