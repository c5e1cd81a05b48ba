// The control door: pause and resume, capture rules and concept words, forgetting and
// deleting, the logging and screenshot switches, connected apps, an updater's log line,
// a permission request and the user's quit. Synchronous, never throws: a refusal or a
// store error is a `failure` reply. RuleMap turns stored rules into what capture reads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanDaemon/Gateway/GrantWords.h"
#include "QuorvanEngine/Capture/FrameKeep.h"
#include "QuorvanEngine/Capture/HoldTimeline.h"
#include "QuorvanEngine/Capture/MeetingReel.h"
#include "QuorvanEngine/Data/DataStore.h"
#include "QuorvanEngine/Privacy/AppFamilies.h"
#include "QuorvanEngine/Privacy/ContentPolicies.h"
#include "QuorvanEngine/Privacy/IdentityPolicies.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon {

// What the control door may ask of the live capture.
class CaptureControl {
 public:
  virtual ~CaptureControl() = default;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual void setRules(const engine::ExclusionList& rules) = 0;
  virtual void setWords(const engine::WordList& words) = 0;
  // Capture keeps nothing while `why` (the rules could not be read); none lifts the hold.
  virtual void holdRules(const std::optional<std::string>& why) = 0;
  virtual void bankFavicon(const std::string& host) = 0;
};

namespace RuleMap {
// An app rule holds for every name the app's desktop entry gives (`families`): a rule
// picked as "org.example.Quietpad" also for windows that say only "Quietpad".
engine::ExclusionList exclusions(const std::vector<engine::RuleRow>& rows,
                                 const std::vector<engine::AppFamily>& families = {});
std::vector<std::string> wordNeedles(const std::vector<engine::RuleRow>& rows);
engine::WordList words(const std::vector<engine::RuleRow>& rows);
// A read of the rules that fails closed, and never throws: the rows as enforced (odd
// columns read at their strictest), the rows that cannot be enforced (their pattern
// does not read; named as health names them), and why capture is held: the rule table
// cannot be read at all (held until it can), or a row cannot be enforced (held until
// the user removes that row; neither another rule, nor seeding, nor a restart lifts it).
struct Read {
  std::vector<engine::RuleRow> rows;
  std::vector<std::string> unreadable;
  std::optional<std::string> unreadableAll;
  std::optional<std::string> unreadableRow;
  // What health and the menu say while capture is held, none when it is not.
  std::optional<std::string> held() const;
};
Read read(engine::DataStore& store);
// What health and the menu say while capture is held for `why`: the table unreadable,
// or `rows` rows that cannot be enforced (one or more: "remove it", "remove them").
std::string heldReason(const std::string& why);
std::string heldForRowReason(const std::string& why, std::size_t rows = 1);
// Reads the rules of `store` into `capture`: the rules and words it holds, and the
// hold when any cannot be read (when the table cannot be read at all, what capture held
// before stays, unused, until a read succeeds). Answers the read.
Read reload(engine::DataStore& store, CaptureControl& capture, const std::vector<engine::AppFamily>& families);
}  // namespace RuleMap

struct GatewayControl {
  std::shared_ptr<engine::DataStore> store;
  std::shared_ptr<CaptureControl> capture;
  std::function<void()> restart;
  // Handed the request's reason word as sent (none from an older client): the stop's
  // log line and record name the cause from it and from who asked.
  std::function<void(const std::optional<std::string>& reason)> shutdown;
  std::function<void()> eraseTraceLog;                             // defaults to the trace's own erase
  std::function<void(std::optional<double>)> scheduleResume;       // optional
  std::function<void()> didForget;                                 // optional
  std::function<void(const std::string&)> logUpdate;               // optional: the updater line, as sent
  std::function<GrantStatus::State(GrantStatus::Kind)> requestGrant;  // optional: the state before asking
  std::shared_ptr<engine::FrameKeep> frameKeep;                    // optional
  std::shared_ptr<engine::ReelKeep> reelKeep;                      // optional
  std::function<int()> clearExports;                               // optional
  std::function<void()> dropAllReels;                              // optional: the store's reel purge
  // Optional: makes a verified copy of the store labelled for its use at the given time
  // and answers "backup verified: <path> (<n> notes)"; throws a sentence when it cannot.
  std::function<std::string(const std::string& label, double now)> backupStore;
  std::function<double()> clock;                                   // defaults to the wall clock
  std::function<std::vector<engine::AppFamily>()> appFamilies;     // optional: the desktop's apps, read at each reload
  // Optional: the timeline of the holds the user chose; a stop asked here opens a Quit in it.
  std::shared_ptr<engine::HoldTimeline> holds;

  wire::GatewayResponse handle(const wire::ControlRequest& request) const;

 private:
  wire::GatewayResponse run(const wire::ControlRequest& request) const;
  void reloadRules() const;
};

}  // namespace quorvan::daemon
