// EditorLiveStore: the editor's store over the daemon. Every request passes through one
// link that keeps exactly one request in flight: waiting requests queue in a now lane
// (what the user waits for: searches, details, transcripts, writes) that goes before a
// later lane (the meeting list, thumbnails). Questions coalesce: while one is being
// answered only the newest further question is kept, and every caller it overtook gets
// the pending answer, so a burst of keystrokes costs at most one more request and an
// earlier question never answers a later one.
//
// The store lives on the main thread: the client's blocking calls run on the given
// BlockingWork and their replies come back through the MainQueue. A store destroyed
// with a request in flight drops the reply. Slow legs (over 100 ms in any stage) are
// logged and relayed to the daemon's log; load milestones are logged.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "QuorvanEditor/EditorStore.h"
#include "QuorvanKit/MainQueue.h"
#include "QuorvanWire/ContractReplies.h"
#include "QuorvanWire/QuorvanClient.h"

namespace quorvan::kit {
class DiagnosticRelay;
}

namespace quorvan::editor {

class EditorLiveStore final : public EditorStore {
 public:
  using Clock = kit::MainQueue::Clock;
  enum class Lane { now, later };
  struct LinkLeg {
    Clock::time_point arrived{};
    Clock::time_point sent{};
    Clock::time_point replied{};
    std::optional<wire::Duration> daemon;
  };
  // Where log lines go (the settings app's log; tests capture them).
  using LogSink = std::function<void(const std::string& line)>;
  // Where slow-leg lines are relayed (the daemon's log); defaults to a DiagnosticRelay
  // over the store's client, made on first use.
  using Relay = std::function<void(const std::string& line)>;

  static constexpr std::size_t tileCacheLimit = 600;

  EditorLiveStore(std::shared_ptr<wire::QuorvanClient> client, kit::MainQueue& main, kit::BlockingWork& work,
                  LogSink log = {}, Relay relay = {});
  ~EditorLiveStore() override;
  EditorLiveStore(const EditorLiveStore&) = delete;
  EditorLiveStore& operator=(const EditorLiveStore&) = delete;

  // ---- the request link
  // A read given a deadline (readDeadline) answers its caller with a failure saying
  // Quorvan is not answering once the deadline passes without a reply; the reply, when it
  // comes, is dropped, and a read still queued when its caller was answered is never
  // sent, so a hung daemon leaves no pile of stale reads behind it.
  void serializedLeg(wire::GatewayRequest request, Lane lane,
                     std::function<void(wire::GatewayResponse, LinkLeg)> done,
                     std::optional<std::chrono::milliseconds> deadline = std::nullopt);
  // The daemon's bound on one browse page: a longer question is asked in pages of at
  // most this many rows, each starting where the rows already read for the same
  // question end, so the list reaches every row the count says there are.
  static constexpr std::int64_t pageRows = 1000;
  void report(const LinkLeg& leg, std::string_view verb, std::optional<Clock::time_point> rendered);
  static std::string verb(const wire::GatewayRequest& request);

  // ---- loading
  // Runs full loads until no further load was asked for; `done` runs after the last.
  void load(std::function<void()> done = {});
  bool loaded() const { return loaded_; }
  static EditorScope tree(const std::vector<wire::ScopeBoardEntry>& entries);
  static std::vector<EditorScopeRow> board(const std::vector<wire::ScopeBoardEntry>& entries);

  // ---- the meeting list text
  void fetchMeetings(Done<EditorMeetingsResult> done);
  static std::vector<EditorMeeting> parseMeetingList(std::string_view text);
  static std::tuple<std::string, std::string, std::string> parseSpan(std::string_view text);
  static std::optional<std::string> unquote(std::string_view text);
  static std::vector<std::string> parseSpeakers(std::string_view text);

  // ---- wire helpers of the queries
  static std::vector<wire::FilterPair> wireFilters(const std::map<std::string, std::set<EditorPick>>& filters);
  static std::string spelling(const FilterValue& value);
  static std::string label(const FilterValue& value);

  // ---- the mods board, the rules picture and the writes
  static constexpr std::string_view olderDaemonMods =
      "This computer is still running an older Quorvan daemon, which cannot answer for your mods yet. Quitting and "
      "reopening Quorvan picks up the new one.";
  static constexpr std::string_view olderDaemonReport =
      "This computer is still running an older Quorvan daemon, which cannot read a run's whole report yet. Quitting "
      "and reopening Quorvan picks up the new one.";
  static EditorModsBoard board(const wire::ModBoardAnswer& answer);
  static EditorRunReport runReport(const wire::GatewayResponse& response);
  static void takeCard(EditorRulesPicture& picture, const std::string& scope, const wire::GatewayResponse& response);
  static void takeStack(EditorRulesPicture& picture, const std::string& scope, const wire::GatewayResponse& response);
  static std::vector<EditorRuleFileGroup> groupsOf(const EditorAnswer& answer, bool legacyIsDark);
  static void countFiledRules(EditorRulesCard& card, const std::vector<EditorRuleFileGroup>& filed,
                              const std::string& scope);
  static std::string illegalFileName(const std::string& name);

  std::size_t pendingTileCount() const { return wanted_.size(); }

  // ---- the contract
  EditorWorld world() const override { return EditorWorld::realData; }
  const EditorScope& rootScope() const override { return rootScope_; }
  std::optional<std::int64_t> momentCount() const override { return momentCount_; }
  const std::map<std::int64_t, EditorTile>& tiles() const override { return tiles_; }
  void showTiles(const std::vector<std::int64_t>& keys) override;
  std::optional<std::int64_t> meetingCount() const override { return meetingCount_; }
  const std::optional<std::vector<EditorMeeting>>& meetings() const override { return meetings_; }
  bool meetingsLoaded() const override { return meetingsLoaded_; }
  void loadMeetings() override;
  void watchMeetings() override;
  void transcript(const std::string& meeting, Done<EditorTranscriptResult> done) override;
  void deleteLine(const std::string& meeting, std::int64_t rowid, const std::string& witness,
                  Done<EditorLineDelete> done) override;
  const std::optional<std::string>& meetingsError() const override { return meetingsError_; }
  const std::vector<EditorCount>& memoryTypeCounts() const override { return memoryTypeCounts_; }
  std::int64_t generation() const override { return generation_; }
  std::optional<std::string> storeError() const override { return loadError_; }
  void query(const EditorAsk& ask, Done<EditorAnswer> done) override;
  void detail(const std::string& id, Done<std::optional<EditorMemoryDetail>> done) override;
  void switchWorld(EditorWorld) override {}
  void resetWorld() override { load(); }
  void rulesPicture(const std::string& scope, Done<EditorRulesPicture> done) override;
  void editRuleLine(const std::string& id, const std::string& from, const std::string& to,
                    Done<EditorWriteOutcome> done) override;
  void addRule(const std::string& text, const std::string& why, const EditorRulePlacement& placement,
               const std::string& scope, Done<EditorWriteOutcome> done) override;
  const std::optional<EditorModsBoard>& modsBoard() const override { return modsBoard_; }
  bool modsLoaded() const override { return modsLoaded_; }
  const std::optional<std::string>& modsError() const override { return modsError_; }
  void loadMods() override;
  void modRunReport(std::int64_t run, Done<EditorRunReport> done) override;
  const std::vector<EditorScopeRow>& scopeBoard() const override { return scopeBoard_; }
  bool scopeBoardRead() const override { return boardRead_; }
  void refreshScopeBoard() override;
  // One look at the store's generation (a one-row browse behind the user's requests);
  // none while a load or an earlier look runs. Every browse answer is weighed the same
  // way: a generation other than the one last seen raises this store's generation.
  void watchStore() override;
  void storeMoved(std::int64_t generation, bool held) override;
  // While the daemon answers that its index is still building, the load runs again
  // until it settles, so every face reads again once the store can answer: first after
  // warmingRetry, each wait then twice the last, up to warmingRetryCap.
  static constexpr std::chrono::milliseconds warmingRetry{2000};
  static constexpr std::chrono::milliseconds warmingRetryCap{10000};
  // A long read the store overtook answers with the earlier state's rows and is asked
  // again after overtakenRetry at least, and after overtakenPace times its last read took.
  static constexpr std::chrono::milliseconds overtakenRetry{1500};
  static constexpr int overtakenPace = 4;
  // A load that fails (the daemon away or not answering) runs again on the same waits,
  // this many times in a row at most; Try again starts a load at once.
  static constexpr int loadRetries = 40;
  // After a rule is filed the daemon compiles the rules a moment later: the faces read
  // again at these delays, so the compiled card catches up with the write.
  static constexpr std::chrono::milliseconds ruleCompileReads[] = {std::chrono::milliseconds(3000),
                                                                   std::chrono::milliseconds(8000)};
  void mapFolder(const std::string& folder, const std::string& scope, Done<EditorWriteOutcome> done) override;

 private:
  void start(wire::GatewayRequest request, LinkLeg leg, std::function<void(wire::GatewayResponse, LinkLeg)> done);
  void handOff();
  void answerFor(const EditorAsk& ask, Done<EditorAnswer> done);
  // The page's answer and the daemon's generation it was read at (absent from an older daemon).
  using PageDone = std::function<void(EditorAnswer, std::optional<std::int64_t>)>;
  void browsePage(const EditorAsk& ask, std::int64_t offset, std::int64_t limit, PageDone done);
  // A question's asker is told Quorvan is not answering once a whole deadline passes
  // from `since` with no page of a browse come in meanwhile.
  void armQueryDeadline(Clock::time_point since, std::shared_ptr<bool> answered,
                        std::shared_ptr<Done<EditorAnswer>> asker, EditorAsk ask);
  static constexpr int pageRestarts = 3;  // reads from the top again when the store moved under a read
  void readPages(const EditorAsk& ask, int restarts, Done<EditorAnswer> done);
  void setAside(const EditorAsk& question, std::int64_t from);
  void refreshTop(const EditorAsk& ask, int restarts, Done<EditorAnswer> done);

 public:
  // How rows read at two states of the store join when all that changed is rows filed
  // above (newest first): a first page read anew over the rows held (absent when
  // anything else changed in what the page shows), and whether a page read past the
  // held rows is only pushed down by as many rows as the count grew.
  static std::optional<EditorAnswer> spliced(const EditorAnswer& held, const EditorAnswer& top);
  static bool shifted(const EditorAnswer& held, const EditorAnswer& page);

 private:
  EditorAnswer settled(const wire::TextBrowseAnswer& browse, const EditorAsk& ask);
  void drainQueries(EditorAnswer current, Done<EditorAnswer> first);
  void runLoads();
  void loadOnce(std::function<void()> done);
  void readMeetings(std::function<void()> done);
  void drainTiles();
  void fetchTile(std::int64_t key, Done<EditorTile> done);
  void remember(std::int64_t key, EditorTile tile);
  void readMods();
  void filedRules(const std::string& scope, bool legacyIsDark, Done<std::vector<EditorRuleFileGroup>> done);
  void write(wire::GatewayRequest request, Done<EditorWriteOutcome> done);
  void refreshBoards(const wire::GatewayRequest& accepted, std::function<void()> done);
  void reloadScopeBoard(std::function<void()> done);
  void retryWhileWarming();
  void readAfterRuleCompile();
  void milestone(std::string_view name, Clock::time_point legStart, Clock::time_point loadStart);
  void note(const std::string& line);

  std::shared_ptr<wire::QuorvanClient> client_;
  kit::MainQueue& main_;
  kit::BlockingWork& work_;
  LogSink log_;
  Relay relay_;
  std::unique_ptr<kit::DiagnosticRelay> ownRelay_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // link
  bool linkBusy_ = false;
  std::deque<std::function<void()>> nowQueue_;
  std::deque<std::function<void()>> laterQueue_;

  // queries
  bool inFlight_ = false;
  std::optional<EditorAsk> queued_;
  std::vector<Done<EditorAnswer>> waiting_;
  std::int64_t baselineTotal_ = 0;
  // The rows read so far for one question (its paging left out) at one generation:
  // a longer ask of the same question reads only the pages past them.
  struct PagedRows {
    EditorAsk question;
    std::int64_t generation = 0;
    std::int64_t offset = 0;
    EditorAnswer answer;
    std::optional<std::int64_t> storeGeneration;  // what the daemon said its pages were read at
    Clock::time_point started{};
    bool timed = false;  // its read's time is taken when it first reaches its ask
    // Its rows once reached an ask: pages added since are of the same state, so it holds
    // at least the rows that ask answered with. A read cut off before that holds only
    // the first pages of its state and never stands in for an earlier one.
    bool whole = false;
    // Its rows are of an earlier state than a page read since showed (rows filed above
    // while it paged): they are brought to the newest state from the top before answering.
    bool behind = false;
  };
  // The daemon's generation of each kind's rows that the published state reflects; none
  // after a load starts or a write of our own (the reads that follow adopt theirs
  // without a second round).
  std::map<EditorKind, std::int64_t> storeSeen_;
  bool watchingStore_ = false;
  // The pace of the looks. After a look that found the store moved, the next waits until
  // the faces have read it again and drawn it (the questions answered, then one turn of
  // the main queue), and then as long again as that took: a long list at its end is read
  // and laid out again after every move, and an agent filing every 0.2 s would otherwise
  // keep the window busy with it all the time (now at most half of it, and less as the
  // read is off the main thread). A move no face reads for is followed again after
  // followBound.
  // The generation the daemon last told of, not yet weighed (a load or the follow's pace
  // holds it); whether a look at it is already posted; the hold last told.
  std::optional<std::int64_t> toldGeneration_;
  bool toldWaits_ = false;
  std::optional<bool> toldHeld_;
  void weighTold();
  void forgetWhatWasServed();
  bool following_ = false;
  Clock::time_point movedAt_{};
  Clock::time_point lookAgainAt_{};
  static constexpr std::chrono::milliseconds followBound{1000};
  void settleFollow();
  void noteStoreGeneration(EditorKind kind, const std::optional<std::int64_t>& generation);
  std::optional<PagedRows> paged_;
  // The last read of a question that reached its ask, kept while a newer state of it is
  // read: what a read the store overtakes answers with.
  std::optional<PagedRows> whole_;
  bool againDue_ = false;
  Clock::time_point readAgainAt_{};
  Clock::duration wholeRead_{};  // how long the last read of a question again took
  Clock::time_point lastPageAt_{};  // when the daemon last sent a browse page

  // published
  EditorScope rootScope_;
  std::optional<std::int64_t> momentCount_;
  std::optional<std::int64_t> meetingCount_;
  std::optional<std::vector<EditorMeeting>> meetings_ = std::vector<EditorMeeting>{};
  bool meetingsLoaded_ = false;
  std::optional<std::string> meetingsError_;
  std::vector<EditorCount> memoryTypeCounts_;
  std::int64_t generation_ = 0;
  bool loaded_ = false;
  std::optional<std::string> loadError_;
  std::optional<EditorModsBoard> modsBoard_;
  bool modsLoaded_ = false;
  std::optional<std::string> modsError_;
  std::map<std::int64_t, EditorTile> tiles_;
  std::vector<EditorScopeRow> scopeBoard_;
  bool boardRead_ = false;

  // loading
  bool reloading_ = false;
  bool reloadAgain_ = false;
  bool loadingMeetings_ = false;
  bool meetingsAgain_ = false;  // a read was asked for while one ran
  bool watching_ = false;       // a meeting_live look in flight
  bool meetingLive_ = false;    // what the last look said
  // Looks left that read the list again after a meeting ended, and the list's length then.
  static constexpr int kLooksAfterEnd = 40;
  int lookAfterEnd_ = 0;
  std::size_t listedAtEnd_ = 0;
  bool loadingMods_ = false;
  int failedLoads_ = 0;           // loads in a row that could not read the board or the baseline
  bool warmingRetryDue_ = false;  // a load is set to run again while the index builds
  std::chrono::milliseconds warmingWait_ = warmingRetry;
  bool readingBoard_ = false;
  bool boardAgain_ = false;  // a board read was asked for while one ran
  std::vector<std::function<void()>> loadDone_;

  // thumbnails
  std::deque<std::int64_t> tileOrder_;
  std::deque<std::int64_t> wanted_;
  bool fetching_ = false;
  bool frameDoorOpen_ = true;
};

}  // namespace quorvan::editor
