#include "QuorvanDaemon/Gateway/Doors/GatewayControl.h"

#include <charconv>
#include <exception>

#include "QuorvanDaemon/PauseSaving.h"
#include "QuorvanEngine/Refs/Uri.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineStore/UnreadableRows.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/Uuid.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanFoundations/Concat.h"
#include "QuorvanWire/ShutdownReason.h"

namespace quorvan::daemon {

namespace {

using wire::ControlRequest;
using Reply = wire::GatewayResponse;

void line(const std::string& text) {
  engine::Trace::log("control", [&] { return text; });
}

std::string shortest(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

bool isRuleKind(const std::string& k) {
  return k == "app" || k == "site" || k == "word" || k == "phrase" || k == "topic";
}

std::string lowerValue(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const char* flagText(bool on) { return on ? "true" : "false"; }

// The normal host a site rule names: a bare host, or the host of a page address.
std::optional<std::string> siteHost(const std::string& typed) {
  const std::string_view trimmed = text::trimmed(typed, text::Trim::spacesAndTabs);
  if (trimmed.find("://") != std::string_view::npos) return engine::Uri::hostOf(trimmed);
  return engine::Uri::hostOf("https://" + std::string(trimmed));
}

}  // namespace

namespace {

bool knownKind(const std::string& k) { return isRuleKind(k); }

}  // namespace

engine::ExclusionList RuleMap::exclusions(const std::vector<engine::RuleRow>& rows,
                                          const std::vector<engine::AppFamily>& families) {
  std::vector<engine::ExclusionRule> out;
  for (const auto& r : rows) {
    if (!r.enabled) continue;
    // A kind that is not known is held at its strictest: the pattern is an app and a
    // site (and, below, a word) at once. A tier that is not usage-only is never record.
    const bool unknownKind = !knownKind(r.kind);
    if (r.kind != "app" && r.kind != "site" && !unknownKind) continue;
    engine::ExclusionRule rule;
    rule.level = r.tier == "usageOnly" ? engine::Treatment::titleOnly : engine::Treatment::block;
    if (r.kind == "site" || unknownKind) {
      rule.match = engine::ExclusionRule::Match::site(unknownKind ? siteHost(r.value).value_or(r.value) : r.value);
      out.push_back(rule);
      if (!unknownKind) continue;
    }
    rule.match = engine::ExclusionRule::Match::app(r.value);
    out.push_back(rule);
    for (const auto& alias : engine::AppFamilies::aliasesOf(r.value, families)) {
      rule.match = engine::ExclusionRule::Match::app(alias);
      out.push_back(rule);
    }
  }
  return engine::ExclusionList(std::move(out));
}

std::vector<std::string> RuleMap::wordNeedles(const std::vector<engine::RuleRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (r.enabled && (r.kind == "word" || r.kind == "phrase" || !knownKind(r.kind))) out.push_back(r.value);
  }
  return out;
}

engine::WordList RuleMap::words(const std::vector<engine::RuleRow>& rows) { return engine::WordList(wordNeedles(rows)); }

std::string RuleMap::heldReason(const std::string& why) {
  return "nothing is recorded while the rules of what never to record cannot be read (" + why +
         "); recording goes on by itself once they can";
}

std::string RuleMap::heldForRowReason(const std::string& why, std::size_t rows) {
  if (rows > 1)
    return "nothing is recorded while " + std::to_string(rows) + " rules of what never to record cannot be read (" + why +
           "); remove them in Settings \u2192 Recording Control to record again";
  return "nothing is recorded while a rule of what never to record cannot be read (" + why +
         "); remove it in Settings \u2192 Recording Control to record again";
}

RuleMap::Read RuleMap::read(engine::DataStore& store) {
  Read out;
  try {
    auto read = store.ruleRows();
    out.rows = std::move(read.rows);
    out.unreadable = std::move(read.unreadable);
    // Every row was read: a row health named before that reads now, or is gone, is
    // named no more.
    store::UnreadableRows::settleTable("rule", out.unreadable);
  } catch (const std::exception& e) {
    out.unreadableAll = std::string("the rule table could not be read: ") + text::headScalars(e.what(), 200);
    return out;
  } catch (...) {
    out.unreadableAll = "the rule table could not be read";
    return out;
  }
  // A rule whose pattern cannot be read cannot be enforced: whatever the other rules
  // say, recording would keep what that one ruled out. Only removing it lifts this.
  if (!out.unreadable.empty()) {
    const auto n = out.unreadable.size();
    out.unreadableRow = (n == 1 ? std::string("one stored rule could not be decoded: ")
                                : std::to_string(n) + " stored rules could not be decoded, the first: ") +
                        out.unreadable.front();
  }
  return out;
}

std::optional<std::string> RuleMap::Read::held() const {
  if (unreadableAll) return heldReason(*unreadableAll);
  if (unreadableRow) return heldForRowReason(*unreadableRow, unreadable.size());
  return std::nullopt;
}

RuleMap::Read RuleMap::reload(engine::DataStore& store, CaptureControl& capture,
                              const std::vector<engine::AppFamily>& families) {
  auto read = RuleMap::read(store);
  if (read.unreadableAll) {
    line("rules NOT reloaded — " + *read.unreadableAll + "; capture held until they read");
    capture.holdRules(read.held());
    return read;
  }
  capture.setRules(exclusions(read.rows, families));
  capture.setWords(words(read.rows));
  if (read.unreadableRow)
    line("rules reloaded — " + *read.unreadableRow + "; capture held until that rule is removed");
  capture.holdRules(read.held());
  return read;
}

void GatewayControl::reloadRules() const {
  if (!capture) return;
  RuleMap::reload(*store, *capture, appFamilies ? appFamilies() : std::vector<engine::AppFamily>{});
}

Reply GatewayControl::handle(const ControlRequest& request) const {
  std::string verb(request.verb());
  try {
    // A stop is the user's at any time, a daemon still waiting to make its store too.
    if (!store && !std::holds_alternative<ControlRequest::Shutdown>(request.value))
      throw std::runtime_error("no store is open");
    return run(request);
  } catch (const std::exception& e) {
    std::string why = e.what();
    line("verb " + verb + " FAILED: " + why);
    return Reply::failure(verb + " failed: " + why);
  }
}

Reply GatewayControl::run(const ControlRequest& request) const {
  auto now = [&] { return clock ? clock() : engine::WallClock::now().seconds; };
  auto pauseCapture = [&] { if (capture) capture->pause(); };
  // The pause holds in capture already; a write the store refuses is said while it holds.
  auto savePause = [&](bool paused, std::optional<double> until) {
    std::optional<std::string> failed;
    try {
      store->putSetting("paused", paused ? "true" : "false");
      store->putSetting("paused_until", until ? shortest(*until) : "");
    } catch (const std::exception& e) {
      failed = e.what();
    }
    if (!failed && holds)
      if (auto timeline = holds->lastSaveError()) failed = "its time: " + *timeline;
    PauseSaving::asked(paused, until, failed);
    if (failed) line("the pause holds, but was NOT SAVED (" + *failed + ") — a restart would record again");
  };
  return std::visit(
      [&](const auto& r) -> Reply {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, ControlRequest::AddRule>) {
          if (!isRuleKind(r.kind)) return Reply::failure("unknown rule kind '" + r.kind + "'");
          if (r.tier != "usageOnly" && r.tier != "never") return Reply::failure("unknown rule tier '" + r.tier + "'");
          // A site is kept as one normal host, whatever spelling the user typed
          // ("Bank.example", "bank.example.", or a whole page address).
          std::string value = r.value;
          if (r.kind == "site") {
            auto host = siteHost(r.value);
            if (!host) return Reply::failure("'" + r.value + "' is not a web site's host");
            value = std::move(*host);
          } else if (r.kind == "word" || r.kind == "phrase") {
            // Kept without the quotes and the full stop that came along with it, as it
            // matches: «tallowmere», "tallowmere" and tallowmere. are one rule.
            value = engine::WordList::ruleText(r.value);
            if (engine::WordList::normalize(value).empty())
              return Reply::failure("'" + r.value + "' holds no word to keep out");
          }
          const auto comparable = [&](const engine::RuleRow& row) {
            if (row.kind == "site") return siteHost(row.value).value_or(lowerValue(row.value));
            return lowerValue(row.value);
          };
          const std::string wanted = lowerValue(value);
          for (const auto& row : store->rules()) {
            if (row.kind == r.kind && comparable(row) == wanted) {
              return Reply::failure("a rule for '" + r.value + "' already exists");
            }
          }
          store->putRule(engine::RuleRow{engine::Uuid::make(), value, r.kind, r.tier, "user", true});
          reloadRules();
          if (r.kind == "site" && capture) capture->bankFavicon(value);
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::RemoveRule>) {
          store->removeRule(r.id);
          reloadRules();
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::ToggleRule>) {
          store->toggleRule(r.id, r.enabled);
          reloadRules();
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::AddConcept>) {
          store->putRule(engine::RuleRow{engine::Uuid::make(), r.value, "topic", "never", "user", true});
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::RemoveConcept>) {
          for (const auto& row : store->rules()) {
            if (row.kind == "topic" && row.value == r.value) {
              store->removeRule(row.id);
              break;
            }
          }
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::Forget>) {
          store->forget(r.thingID);
          if (didForget) didForget();
          line("forgot " + r.thingID + " (never_track added)");
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::DeleteUtterance>) {
          auto result = store->deleteUtterance(r.meeting, r.rowid, r.witness);
          switch (result) {
            case engine::UtteranceDeleteResult::deleted:
              line("deleted 1 line from " + r.meeting);
              return wire::reply::LineDelete{{wire::LineDeleteOutcome::deleted}};
            case engine::UtteranceDeleteResult::staleWitness:
              line("line delete REFUSED on " + r.meeting + " \u2014 the line moved");
              return wire::reply::LineDelete{{wire::LineDeleteOutcome::staleWitness}};
            case engine::UtteranceDeleteResult::notFound:
              break;
          }
          line("line delete REFUSED on " + r.meeting + " \u2014 no such line");
          return wire::reply::LineDelete{{wire::LineDeleteOutcome::notFound}};
        } else if constexpr (std::is_same_v<R, ControlRequest::ConnectApp>) {
          store->connectApp(r.value, engine::Instant(now()));
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::DisconnectApp>) {
          store->disconnectApp(r.value);
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::EnterPhrase> ||
                             std::is_same_v<R, ControlRequest::RevealPhrase>) {
          return Reply::failure(text::concat({R::verb, " is served by the recovery door, not the control door"}));
        } else if constexpr (std::is_same_v<R, ControlRequest::PauseFor>) {
          if (r.minutes < 1 || r.minutes > 1440) return Reply::failure("pause_for wants 1...1440 minutes");
          double until = now() + static_cast<double>(r.minutes) * 60.0;
          // In capture first: a write that fails must not leave capture going.
          pauseCapture();
          if (scheduleResume) scheduleResume(until);
          savePause(true, until);
          line("capture PAUSED for " + std::to_string(r.minutes) + " min (auto-resume armed)");
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::Export>) {
          return Reply::failure("export arrives with encryption (not on this build yet)");
        } else if constexpr (std::is_same_v<R, ControlRequest::SetDiagnosticLogging>) {
          store->putSetting(std::string(engine::Trace::settingsKey), flagText(r.value));
          engine::Trace::setEnabled(r.value);
          if (r.value) line("diagnostic logging ENABLED \u2014 " + std::string(engine::Trace::plainTruth));
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::SetFrameKeep>) {
          if (!frameKeep) return Reply::failure("set_frame_keep is not wired on this daemon");
          store->putSetting(std::string(engine::FrameKeep::settingsKey), flagText(r.value));
          frameKeep->set(r.value);
          line(r.value ? "everyday screenshots ON \u2014 frames banked from the next moment"
                       : "everyday screenshots OFF \u2014 the everyday day-files go on quiet ticks");
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::SetReelKeep>) {
          if (!reelKeep) return Reply::failure("set_reel_keep is not wired on this daemon");
          store->putSetting(std::string(engine::ReelKeep::settingsKey), flagText(r.value));
          reelKeep->set(r.value);
          if (!r.value) {
            if (dropAllReels) dropAllReels();
            int n = clearExports ? clearExports() : 0;
            line("meeting screenshots OFF \u2014 every reel file dropped, " + std::to_string(n) +
                 " exported picture(s) cleared; transcripts and names stay");
          } else {
            line("meeting screenshots ON \u2014 reel pictures banked from the next tick");
          }
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::LogUpdate>) {
          if (!logUpdate) return Reply::failure("log_update is not wired on this daemon \u2014 the line was dropped");
          logUpdate(r.line);
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::RequestGrant>) {
          if (!requestGrant) return Reply::failure("request_grant is not wired on this daemon \u2014 nothing was asked");
          auto kind = GrantStatus::kindFromWire(r.kind);
          if (!kind) return Reply::failure("request_grant does not know the kind '" + r.kind + "'");
          auto before = requestGrant(*kind);
          line("request_grant(" + std::string(GrantStatus::word(*kind)) + "): state was " +
               std::string(GrantStatus::word(before)) + ", " +
               (before == GrantStatus::State::granted ? "already held, nothing asked" : "asked the desktop") +
               " (user-initiated, via the journey)");
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::StoreKeyForMigration>) {
          return Reply::failure(std::string(wire::StoreKeyWire::noKeyResolved));
        } else if constexpr (std::is_same_v<R, ControlRequest::StoreBackup>) {
          if (!backupStore) return Reply::failure("store_backup is not wired on this daemon \u2014 nothing was copied");
          const std::string said = backupStore(r.label.value_or("backup"), now());
          line(said);
          return Reply::text(said);
        } else if constexpr (std::is_same_v<R, ControlRequest::DeleteAll>) {
          pauseCapture();
          store->wipe();
          if (clearExports) clearExports();
          store->putSetting("store.truth_file_lost", "");
          line("WIPE \u2014 store truncated; restarting fresh (settings survive)");
          if (eraseTraceLog) {
            eraseTraceLog();
          } else {
            engine::Trace::eraseLog();
          }
          if (restart) restart();
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::Pause>) {
          pauseCapture();
          if (scheduleResume) scheduleResume(std::nullopt);
          savePause(true, std::nullopt);
          line("capture PAUSED by the user (until resumed)");
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::Resume>) {
          // Written first: a resume the store did not take would pause again at a restart,
          // which keeps out more, never less, than the user asked.
          store->putSetting("paused", "false");
          store->putSetting("paused_until", "");
          PauseSaving::asked(false, std::nullopt, std::nullopt);
          if (scheduleResume) scheduleResume(std::nullopt);
          if (capture) capture->resume();
          line("capture RESUMED by the user");
          return wire::reply::Ok{};
        } else if constexpr (std::is_same_v<R, ControlRequest::GeneratePhrase>) {
          return Reply::failure(
              "generate_phrase has no meaning: the key is minted once, alongside the store it locks, and never "
              "regenerated (the never-delete key law)");
        } else if constexpr (std::is_same_v<R, ControlRequest::Shutdown>) {
          pauseCapture();
          // Every stop asked at this door is the user's (a Quit, a Cancel install): what the
          // agents write until Quorvan starts again is theirs to keep out.
          if (holds) holds->begin(engine::ChosenHold::quit);
          // The stop's own line names who asked and why in full; this one says the word.
          const auto reason = r.reason ? wire::ShutdownReasons::read(*r.reason) : std::nullopt;
          line("SHUTDOWN \u2014 " +
               (!r.reason ? std::string("no reason given (an older client's quit)")
                : reason  ? "reason " + std::string(wire::ShutdownReasons::word(*reason))
                          : std::string("a reason this build does not know, taken as a quit")) +
               "; exiting clean (0); job stays loaded, returns next login");
          if (shutdown) shutdown(r.reason);
          return wire::reply::Ok{};
        } else {
          static_assert(sizeof(R) == 0, "every control case is answered");
        }
      },
      request.value);
}

}  // namespace quorvan::daemon
