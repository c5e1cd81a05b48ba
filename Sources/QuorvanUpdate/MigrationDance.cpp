#include "QuorvanUpdate/MigrationDance.h"

#include <charconv>
#include <map>
#include <string_view>
#include <thread>

#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::update {

namespace {

std::string trimmedValue(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

template <class Int>
std::optional<Int> decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  Int v{};
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string keySentence() {
  return "the daemon would not hand over the store key, and there is no other way to get one — nothing was stopped "
         "and nothing was migrated";
}

// Whether an apply log shows a step that ran or was recorded: the first write.
bool wroteAnything(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (line.rfind("RUN     ", 0) == 0 || line.rfind("ADOPT   ", 0) == 0) return true;
  }
  return false;
}

}  // namespace

const std::vector<StoreServing::Probe>& StoreServing::probes() {
  using R = wire::ReadRequest;
  static const std::vector<Probe> all = {
      {"a moment", R{R::GetMoment{"0"}}},
      {"the memories of a type", R{R::GetByType{"note", std::nullopt, std::nullopt, std::nullopt}}},
      {"a search", R{R::Recall{"quorvan", std::nullopt, std::nullopt}}},
      {"the search index", R{R::TextBrowse{std::nullopt, std::nullopt, {}, std::int64_t{1}, std::nullopt, std::nullopt, {}, 0}}},
      {"the Mods board", R{R::ModBoard{std::int64_t{1}}}},
  };
  return all;
}

wire::ReadRequest StoreServing::probe() { return probes().front().request; }

std::optional<std::string> StoreServing::refusal(const wire::GatewayResponse& reply) { return refusal(0, reply); }

std::optional<std::string> StoreServing::refusal(std::size_t index, const wire::GatewayResponse& reply) {
  const auto failedWith = [](const wire::reply::Failure& f) {
    return f.message.empty() ? std::string("a failure without a reason") : f.message;
  };
  const auto* failed = reply.as<wire::reply::Failure>();
  const auto other = [&](const char* wanted) {
    return std::string("an answer that is not ") + wanted + ": " + wire::GatewayResponse::payload(reply).substr(0, 200);
  };
  switch (index) {
    case 0: {
      // The read door's answer for an id it looked up in the store and did not find.
      static const std::string unknownMoment = "no moment 0";
      if (reply.as<wire::reply::Text>()) return std::nullopt;
      if (failed) return failed->message == unknownMoment ? std::nullopt : std::optional(failedWith(*failed));
      return other("a moment");
    }
    case 1:
      if (reply.as<wire::reply::KindCards>()) return std::nullopt;
      return failed ? failedWith(*failed) : other("memories");
    case 2:
      // Cards, or the sentence a store that records nothing yet answers with.
      if (reply.as<wire::reply::Cards>() || reply.as<wire::reply::Text>()) return std::nullopt;
      return failed ? failedWith(*failed) : other("search results");
    case 3:
      if (const auto* page = reply.as<wire::reply::TextBrowse>())
        return page->value.ready ? std::nullopt
                                 : std::optional<std::string>("the search index is not ready (the Memories window "
                                                              "would say it is still building)");
      return failed ? failedWith(*failed) : other("a page of the search index");
    case 4:
      // A daemon built without mods has no board to lose.
      if (reply.as<wire::reply::ModBoard>() || reply.as<wire::reply::Unimplemented>()) return std::nullopt;
      return failed ? failedWith(*failed) : other("the Mods board");
  }
  return std::string("no such read");
}

std::optional<std::string> StoreServing::notServedBy(wire::QuorvanClient& client, const std::string& build,
                                                     std::chrono::seconds within) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + within;
  // A search index still building over a large store is given longer than the other
  // reads: a store served whole but not yet searchable is waited for, not rolled back.
  const auto indexDeadline = start + within * indexWarmFactor;
  for (;;) {
    std::optional<std::string> why;
    bool warming = false;
    const auto named = client.send(wire::ReadRequest{wire::ReadRequest::DaemonBuild{}});
    const auto* text = named.as<wire::reply::Text>();
    if (!text) {
      const auto* failed = named.as<wire::reply::Failure>();
      why = "it did not name its build" + (failed ? " (" + failed->message + ")" : std::string());
    } else if (text->value != build) {
      why = "it is build " + text->value + ", not " + build;
    } else {
      const auto& all = probes();
      for (std::size_t i = 0; i < all.size() && !why; ++i) {
        const auto reply = client.send(all[i].request);
        if (auto said = refusal(i, reply)) {
          why = i == 0 ? *said : all[i].what + " could not be read: " + *said;
          const auto* page = reply.as<wire::reply::TextBrowse>();
          warming = page && !page->value.ready;
        }
      }
      if (!why) return std::nullopt;
    }
    const auto until = warming ? indexDeadline : deadline;
    if (std::chrono::steady_clock::now() >= until) return why;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::seconds(2), until - std::chrono::steady_clock::now()));
  }
}

StandingLatch StandingLatch::judge(const std::string& text,
                                   const std::function<std::optional<std::int64_t>(std::int32_t)>& startTimeOfPid) {
  std::map<std::string, std::string> values;
  std::size_t from = 0;
  while (from <= text.size()) {
    auto end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + from, end - from);
    from = end + 1;
    const auto space = line.find(' ');
    if (line.empty() || space == std::string_view::npos) continue;
    values[std::string(line.substr(0, space))] = trimmedValue(line.substr(space + 1));
  }
  std::optional<std::int32_t> pid;
  std::optional<std::int64_t> started;
  if (auto it = values.find("pid"); it != values.end()) pid = decimal<std::int32_t>(it->second);
  if (auto it = values.find("started-at-us"); it != values.end()) started = decimal<std::int64_t>(it->second);
  if (!pid || !started || *pid <= 0 || *started <= 0) return {Stale{}};
  const auto live = startTimeOfPid(*pid);
  if (live && *live == *started) return {HeldByLiveMigrator{*pid}};
  return {Stale{*pid}};
}

bool StandingLatch::logNamesPid(const std::vector<std::string>& lines, std::int32_t pid) {
  const std::string needle = " · pid " + std::to_string(pid);
  for (const auto& line : lines) {
    if (line.rfind("LATCH   ", 0) != 0) continue;
    const auto at = line.find(needle);
    if (at == std::string::npos) continue;
    const auto after = at + needle.size();
    if (after == line.size() || line[after] == ' ') return true;
  }
  return false;
}

std::string InstalledMigrator::Refusal::description() const {
  switch (kind) {
    case Kind::noMigrator:
      return "this build carries no runnable libexec/quorvan/quorvan-migrator";
    case Kind::noManifest:
      return "this build's signed manifest could not be read" + (detail.empty() ? "" : " (" + detail + ")") +
             ", so the installed Migrator cannot be proven against it";
    case Kind::notInManifest:
      return "the installed Migrator is not the program this build's signed manifest lists" +
             (detail.empty() ? std::string() : " (" + detail + ")");
  }
  return {};
}

MigrationDance::MigrationDance(std::shared_ptr<MigrationDanceRunning> running, std::string store, std::string backupDir,
                               std::string logPath, std::function<std::string()> now)
    : running_(std::move(running)),
      store_(std::move(store)),
      backupDir_(std::move(backupDir)),
      logPath_(std::move(logPath)),
      now_(std::move(now)),
      witness_(std::make_shared<DoorWitness>()) {}

bool MigrationDance::started() {
  const bool up = running_->startDaemon();
  witness_->set(up);
  return up;
}

std::string MigrationDance::state() const { return witness_->answer() ? "is back up" : "would NOT come back up"; }

MigrationDance::Verdict MigrationDance::retry(const Narration& n, const std::string& because, bool say) {
  if (say) running_->say(n.lead + " postponed, retriable — " + because);
  return MigrationVerdict::PostponeAndRetry{{n.version, because, now_(), std::nullopt, std::nullopt}};
}

MigrationDance::Verdict MigrationDance::postponeForGood(const Narration& n, const std::string& because,
                                                std::optional<std::string> backup, std::optional<std::string> log) {
  // Not retried by this version, and said with a way on that exists: the report is
  // written before it is named (and only a report on disk is offered to be opened); a
  // later version runs the migration again. The previous version is offered by the menu
  // only where one is installed, so it is not promised here.
  if (log) {
    running_->report(*log, n.lead + " POSTPONED, NOT RETRIED BY THIS VERSION — " + because);
    if (!running_->exists(*log)) log.reset();
  }
  running_->say(n.lead + " POSTPONED, NOT RETRIED BY THIS VERSION — " + because + " (the data is kept as it was" +
                (log ? std::string(", the migration report says what failed") : std::string()) +
                ", and a later version runs the migration again)");
  return MigrationVerdict::PostponeForever{{n.version, because, now_(), std::move(backup), std::move(log)}};
}

MigrationDance::Verdict MigrationDance::planThenApply(const Narration& n, const std::string& migrator,
                                                      std::optional<std::int64_t>& pending) {
  auto lease = running_->takeKeys(1);
  if (!lease) return retry(n, keySentence());
  const auto outcome = running_->plan(n.lead, migrator, store_, lease);
  Verdict verdict;
  if (const auto* p = std::get_if<PlanOutcome::Pending>(&outcome)) {
    pending = p->steps;
    running_->say(n.lead + ": " + std::to_string(p->steps) + " migration step(s) pending — stopping the daemon to apply them");
    lease->closeUnspent();
    verdict = applyThenEnd(n, migrator, p->steps);
  } else if (std::holds_alternative<PlanOutcome::NothingPending>(outcome)) {
    pending = 0;
    // Nothing is narrated here: the launch's summary line says "nothing pending" once.
    verdict = MigrationVerdict::Green{};
  } else {
    const auto& no = std::get<PlanOutcome::NoPlan>(outcome);
    const std::string s = std::to_string(no.exit);
    if (MigratorExit::answered().count(no.exit)) {
      verdict = postponeForGood(n, "the " + n.migratorAdjective + " Migrator " + MigratorExit::planPhrase(no.exit) + " (exit " + s +
                               "): " + no.text,
                        std::nullopt, logPath_);
    } else {
      const std::string why = no.exit == MigratorExit::budgetRanOut
                                  ? "did not answer the plan within its budget of " +
                                        std::to_string(MigratorExit::planBudget) + " s"
                                  : "never answered the plan (exit " + s + ")";
      verdict = retry(n, "the " + n.migratorAdjective + " Migrator " + why + ": " + no.text);
    }
  }
  lease->closeUnspent();
  return verdict;
}

MigrationDance::Verdict MigrationDance::applyThenEnd(const Narration& n, const std::string& migrator, std::int64_t steps) {
  if (running_->meetingIsLive()) {
    return retry(n, "a call was live when the migration was due to start, and a migration stops the daemon — the "
                    "migration was not started; it runs once the call is over");
  }
  auto lease = running_->takeKeys(2);
  if (!lease) return retry(n, keySentence());
  const std::string count = std::to_string(steps);
  auto verdict = [&]() -> Verdict {
    if (!running_->stopDaemon()) {
      started();
      return retry(n, "the daemon would not stop, so nothing was migrated; the daemon " + state());
    }
    const auto r = running_->apply(migrator, store_, backupDir_, logPath_, lease);
    clockBehind_ = clockBehind(r.lines);
    if (r.status == MigratorExit::neverRan) {
      return nothingWasWritten(n, "the " + n.migratorAdjective + " Migrator never started for the apply of " + count +
                                      " pending step(s)");
    }
    const auto backup = VouchedBackup::read(r.lines);
    if (r.status != 0) {
      const auto red = MigratorExit::applyRed(r.status, steps);
      return undo(n, backup, r.logPath, red.because, red.retriable);
    }
    if (!backup) {
      // The migrator says it finished, so the store is the migrated one.
      running_->lowerLatch(store_);
      started();
      return postponeForGood(n, "the Migrator reported success and named no backup, so this migration has no way back; there "
                        "was no backup to restore, and the daemon " + state(),
                     std::nullopt, r.logPath);
    }
    if (!running_->exists(backup->path)) {
      running_->lowerLatch(store_);
      started();
      return postponeForGood(n, "the Migrator named " + backup->path + " as this run's backup and no such file exists — the undo "
                        "is gone; there was no backup to restore, and the daemon " + state(),
                     std::nullopt, r.logPath);
    }
    const auto floor = running_->floor(migrator, store_, lease);
    if (floor == 0) {
      // A daemon that answers is not yet one that serves: it may be up and still refuse
      // the store, or fail to read it. Only reads answered from the migrated store make
      // the migration green.
      const bool up = started();
      const auto refused = up ? running_->storeNotServed(storeBudget) : std::nullopt;
      if (up && !refused) {
        running_->say(n.lead + ": " + count + " step(s) applied, floor green, backup at " + backup->path +
                      "; the daemon is back up");
        return MigrationVerdict::Green{};
      }
      // The floor's checks passed, yet the daemon does not serve the migrated store: the
      // migration is not done until it does, so the store goes back to the backup the old
      // build reads.
      const std::string because =
          "the " + count + " step(s) applied and the floor was green, but the daemon did not " +
          (up ? "serve the migrated store: it answered, and its reads said \"" + *refused + "\""
              : std::string("answer over the migrated store"));
      running_->report(r.logPath, "DAEMON  " + because + " — the backup is put back");
      if (!running_->stopDaemon()) {
        return postponeForGood(n, because + "; the daemon would not stay down, so the backup at " + backup->path +
                              " was not put back",
                       backup->path, r.logPath);
      }
      return undo(n, backup, r.logPath, because, false);
    }
    const auto red = MigratorExit::floorRed(floor);
    return undo(n, backup, r.logPath, red.because, red.retriable);
  }();
  lease->closeUnspent();
  return verdict;
}

MigrationDance::Verdict MigrationDance::undo(const Narration& n, const std::optional<VouchedBackup>& backup,
                                             const std::string& log, const std::string& because, bool retriable) {
  if (!backup) {
    // The store is as the failed run left it, possibly half-written. Starting the
    // daemon over it could serve and extend a broken store; the latch is left standing
    // so that neither the service manager nor the next launch starts it either.
    return postponeForGood(n, because + "; there was no backup to restore, so the daemon has been left down on purpose rather "
                                "than started over a store the failed run may have half-written, and the migration "
                                "latch stands so that nothing starts it; the store needs a person to look at it",
                   std::nullopt, log);
  }
  const auto outcome = running_->restore(store_, *backup);
  if (!outcome.restored) {
    // Same reasoning: the latch stays, so a later launch retries this very backup.
    return postponeForGood(n, because + "; the restore FAILED (" + outcome.text + "), so the daemon has been left down on "
                                "purpose rather than started over a half-written store. The backup is still at " +
                          backup->path + ".",
                   backup->path, log);
  }
  running_->lowerLatch(store_);
  started();
  const std::string m = because + "; the store was restored from " + backup->path + " (" + outcome.text +
                        ") and the daemon " + state();
  if (retriable) return retry(n, m);
  return postponeForGood(n, m, backup->path, log);
}

MigrationDance::Verdict MigrationDance::nothingWasWritten(const Narration& n, const std::string& because) {
  running_->lowerLatch(store_);
  started();
  return retry(n, because + "; nothing was written, so there was nothing to put back, and the daemon " + state());
}

MigrationDance::Narration MigrationDance::launchNarration(const std::string& build) {
  return {build, "migrations at launch, build " + build, "installed"};
}

MigrationDance::Recovery MigrationDance::recoverKilledApply(const Narration& n) {
  const auto latch = running_->standingLatch(store_);
  if (std::holds_alternative<StandingLatch::None>(latch.value)) return {};
  if (const auto* held = std::get_if<StandingLatch::HeldByLiveMigrator>(&latch.value)) {
    return {retry(n, "a Migrator (pid " + std::to_string(held->pid) + ") is still migrating this store; nothing was touched"),
            std::nullopt};
  }
  const auto& stale = std::get<StandingLatch::Stale>(latch.value);
  const std::string noBackup = " and left no backup of its own beside the store; nothing was touched and the latch stands";
  if (!stale.pid) {
    return {postponeForGood(n, "a migration was killed mid-apply (latch pid unreadable)" + noBackup, std::nullopt, std::nullopt),
            std::nullopt};
  }
  const std::string h = "a migration was killed mid-apply (latch pid " + std::to_string(*stale.pid) + ")";
  std::optional<VouchedBackup> backup;
  const auto lines = running_->killedApplyLog(store_, *stale.pid);
  if (lines && !wroteAnything(*lines)) {
    // The run died before its first step: the migrator writes only after its
    // verified backup, inside the steps' transaction, so the store is as it was.
    running_->lowerLatch(store_);
    started();
    running_->say(n.lead + ": " + h + " before its first step, so the store was never written; the latch was lowered "
                  "and the daemon " + state());
    return {};
  }
  if (lines) backup = VouchedBackup::read(*lines);
  if (!backup || !running_->exists(backup->path)) {
    return {postponeForGood(n, h + noBackup, std::nullopt, std::nullopt), std::nullopt};
  }
  if (!running_->stopDaemon()) {
    return {retry(n, "the daemon would not stay down, so the killed migration's store was not touched"), std::nullopt};
  }
  const auto outcome = running_->restore(store_, *backup);
  if (!outcome.restored) {
    return {postponeForGood(n, h + "; the restore FAILED (" + outcome.text + "), so the daemon has been left down on purpose "
                           "rather than started over a half-written store. The backup is still at " +
                           backup->path + ".",
                    backup->path, std::nullopt),
            std::nullopt};
  }
  running_->lowerLatch(store_);
  started();
  const std::string line = "migrations at launch · build " + n.version + " · restored " + backup->path +
                           " after a killed migration (" + outcome.text + ")";
  running_->say(line);
  return {std::nullopt, line};
}

MigrationDance::LaunchResult MigrationDance::migrateInstalled(const std::string& build) {
  const auto n = launchNarration(build);
  auto recovery = recoverKilledApply(n);
  if (recovery.settled) return {*recovery.settled, std::nullopt, witness_->answer(), std::nullopt};
  const bool serves = running_->daemonServes(servingBudget);
  witness_->set(serves);
  if (!serves) {
    return {retry(n, "the daemon did not answer on build " + build + " within 60 s"), std::nullopt, false,
            recovery.restoreLine};
  }
  const auto located = running_->installedMigrator();
  if (!located.migrator) return {retry(n, unproven(located.refusals)), std::nullopt, witness_->answer(), recovery.restoreLine};
  std::optional<std::int64_t> pending;
  auto verdict = planThenApply(n, *located.migrator, pending);
  return {std::move(verdict), pending, witness_->answer(), recovery.restoreLine, clockBehind_};
}

std::optional<std::string> MigrationDance::clockBehind(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    if (!line.starts_with("CLOCK ")) continue;
    // "CLOCK   this computer's clock is behind the store: its newest moment is dated N
    // day(s) after this computer's time; ..."
    const std::string lead = " is dated ";
    const auto at = line.find(lead);
    std::string days;
    if (at != std::string::npos)
      for (auto i = at + lead.size(); i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) days += line[i];
    // (the words of an older migrator too: the menu reads whichever build ran)
    if (line.find("either the clock was ahead when") != std::string::npos ||
        line.find("the clock may have been wrong then") != std::string::npos) {
      const auto newest = line.find("the newest ");
      for (auto i = newest == std::string::npos ? line.size() : newest + 11; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        days += line[i];
      return "Some of your memories are dated " +
             (days.empty() ? std::string("days") : days + (days == "1" ? " day" : " days")) +
             " after this computer's time, all kept: either the clock was ahead when they were recorded, or it is "
             "behind now";
    }
    return "This computer's clock is " + (days.empty() ? std::string("days") : days + (days == "1" ? " day" : " days")) +
           " behind your memories, all kept: set the clock (timedatectl) so new ones are dated after them";
  }
  return std::nullopt;
}

std::string MigrationDance::launchLine(const std::string& build, std::optional<std::int64_t> pending,
                                       std::optional<std::int64_t> planMs, const Verdict& verdict) {
  std::string outcome;
  if (const auto* r = std::get_if<MigrationVerdict::PostponeAndRetry>(&verdict)) {
    outcome = "retriable: " + r->record.because;
  } else if (std::holds_alternative<MigrationVerdict::PostponeForever>(verdict)) {
    outcome = "red, postponed for build " + build;
  } else {
    outcome = pending && *pending != 0 ? "applied " + std::to_string(*pending) + " steps" : "nothing pending";
  }
  return launchLine(build, pending, planMs, outcome);
}

std::string MigrationDance::launchLine(const std::string& build, std::optional<std::int64_t> pending,
                                       std::optional<std::int64_t> planMs, const std::string& outcome) {
  return "migrations at launch · build " + build + " · pending " + (pending ? std::to_string(*pending) : "-") +
         " · plan " + (planMs ? std::to_string(*planMs) : "-") + " ms · " + outcome;
}

std::string MigrationDance::answer(const Verdict& verdict, std::optional<std::int64_t> pending) {
  if (std::holds_alternative<MigrationVerdict::PostponeAndRetry>(verdict)) return notNow;
  if (std::holds_alternative<MigrationVerdict::PostponeForever>(verdict)) return PostponedUpdate::redAlert;
  return pending && *pending > 0 ? "Quorvan updated its data." : "Quorvan's data is up to date.";
}

std::string MigrationDance::unproven(const std::vector<InstalledMigrator::Refusal>& refusals) {
  std::string out = "the installed Migrator at <this build>/libexec/quorvan/quorvan-migrator could not be proven: ";
  for (std::size_t i = 0; i < refusals.size(); ++i) out += (i ? "; " : "") + refusals[i].description();
  return out + "; no key was taken";
}

}  // namespace quorvan::update
