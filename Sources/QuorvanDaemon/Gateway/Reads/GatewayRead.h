// GatewayRead: the read door. Answers every ReadRequest with one GatewayResponse and
// never throws: a handler's error becomes "read failed: " + its description, and a read
// whose service was not handed over answers `unimplemented` with its verb.
//
// A plain value built once by the gateway assembly; it keeps no mutable state, and the
// services it holds lock themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvanDaemon/Gateway/GrantWords.h"
#include "QuorvanDaemon/Liveness.h"
#include "QuorvanDaemon/Gateway/Reads/SecondReads.h"
#include "QuorvanEngine/Data/AllTimeCache.h"
#include "QuorvanEngine/Data/DataReader.h"
#include "QuorvanEngine/Notes/NotesStore.h"
#include "QuorvanEngine/Notes/SessionStore.h"
#include "QuorvanEngine/Privacy/FrontVerdict.h"
#include "QuorvanEngine/Recall/RankedCard.h"
#include "QuorvanEngine/Recall/RecallServeStore.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanFoundations/TimeWindow.h"
#include "QuorvanRecall/Text/TextIndex.h"
#include "QuorvanRules/Delivery/Mods/DeclaredPaths.h"
#include "QuorvanRules/Delivery/Mods/HomeResolution.h"
#include "QuorvanRules/Runtime/ModRegistry.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"
#include "QuorvanWire/StoreMessage.h"

namespace quorvan::daemon {

// What `classifier_status` answers when the local model server does not answer with
// the naming model.
inline constexpr std::string_view classifierDownText = "The local model server is not answering on 127.0.0.1:11434.";
// ... when the server answers but does not hold the naming model (yet: a download may be
// running).
inline constexpr std::string_view classifierModelMissingText =
    "The local model server answers on 127.0.0.1:11434, but the naming model is not installed yet; it is used as "
    "soon as its download is done.";

struct GatewayRead {
  using Reply = wire::GatewayResponse;
  using Instant = engine::Instant;
  using Ranker = std::function<std::vector<engine::RankedCard>(const std::string& query, Instant now,
                                                              engine::DataReader& reader, engine::TimeWindow window)>;
  using KeywordRanker = std::function<std::vector<engine::RankedCard>(const std::string& query,
                                                                     engine::DataReader& reader,
                                                                     engine::TimeWindow window)>;
  // A ranked card made into the card a client shows, or none to leave it out.
  using Hydrate = std::function<std::optional<wire::Card>(const engine::RankedCard&, const std::string& query)>;

  std::shared_ptr<engine::DataReader> reader;
  std::shared_ptr<engine::NotesReader> notesReader;  // empty: the memory-type reads are not implemented
  std::shared_ptr<engine::SessionStore> sessions;    // the session desk's store, when there is one
  std::shared_ptr<engine::RecallServeStore> recallServe;  // the ledger of cards served, optional
  std::function<bool(const std::string&)> selfNameGap;     // optional: ask the user's own name in this meeting?
  std::function<void(const std::string&)> askedSelfName;   // optional: remember the meeting asked about
  Ranker rank;
  KeywordRanker keywordRank;  // empty: grep is not implemented
  Hydrate hydrate;            // empty: the door's own hydration (cardFor) is used
  // The daemon's health: none when healthy, else the reason it is not.
  std::function<std::optional<std::string>()> healthVerdict;
  // The whole health, whose facts empty answers tell whatever ranks first; without it
  // only a verdict that is the setup reason counts as setup unfinished.
  std::function<Health()> healthFacts;
  // Why mod runs cannot reach the gateway; empty: they can.
  std::string modRunTrouble;
  // Why no sandbox can be made for a mod run's agent; empty: one can.
  std::string modSandboxTrouble;
  std::function<engine::FrontVerdict()> frontVerdict;
  std::function<bool()> meetingLive;
  std::string daemonBuild;
  std::shared_ptr<engine::AllTimeCache> allTimeCache = std::make_shared<engine::AllTimeCache>();
  std::function<std::string()> modsListing;                     // empty: "mods" unimplemented
  std::function<wire::ModBoardAnswer(std::int64_t)> modBoard;   // empty: "mod_board" unimplemented
  // One run's report whole; may throw (the ledger out of reach). Empty: "mod_run_report"
  // unimplemented.
  std::function<rules::BankedReport(std::int64_t)> modRunReport;
  std::function<std::vector<GrantStatus>()> grantCensus;        // empty: "grants" unimplemented
  std::function<std::string()> configScan;                      // empty: "memory_config_scan" unimplemented
  std::function<wire::FrameStats()> frameStats;                 // empty: "frame_stats" unimplemented
  std::function<wire::ReelStats()> reelStats;                   // may throw; empty: unimplemented
  std::function<wire::DiskUsed()> diskUsed;                     // may throw; empty: unimplemented
  // Whether the local model server answers with the naming model; blocks up to about
  // 2 s. Empty: "classifier_status" unimplemented.
  std::function<bool()> modelReady;
  // Whether the model server answers at all; none: a model that is not ready reads as a
  // server that is down.
  std::function<bool()> modelHostAnswers;
  // The standing rules read: the working paths agents declared, the connected folders,
  // the compiled rules card and its pointer for a scope (each optional), and the home
  // folder (empty: the user's own).
  std::shared_ptr<rules::DeclaredPaths> declared;
  std::function<std::vector<rules::ConnectedFolder>()> registry;
  std::function<std::optional<std::string>(const std::string& scope)> rulesCard;
  std::function<std::optional<std::string>(const std::string& scope)> rulesPointer;
  std::string home;
  // The in-memory text index; without it text_browse answers warming and
  // text_index_audit is unimplemented.
  std::shared_ptr<recall::TextIndex> textIndex;
  // The reads served beside this door; never null once assembled (defaults answer unimplemented).
  std::shared_ptr<SecondReads> second = std::make_shared<SecondReads>();

  // The door's entry: `primed` goes to the primer, everything else to handle().
  Reply serve(const wire::ReadRequest& request, Instant now) const;
  // The synchronous switch; here `primed` answers unimplemented.
  Reply handle(const wire::ReadRequest& request, Instant now) const;

  Reply recall(const std::string& query, Instant now, engine::TimeWindow window) const;
  Reply health() const;

  // While the daemon waits for setup to be finished nothing is captured, so an empty
  // search or day is no news about the user's work: agents are told why instead.
  static constexpr std::string_view notRecordingYet =
      "Quorvan is not recording yet: setup is unfinished (the terms have not been agreed), so nothing has been "
      "captured. Once the user finishes setting up Quorvan (its menu's \u201CFinish setting up Quorvan\u2026\u201D "
      "row, or the terms question `make run` asks in its terminal), what they work on is recorded.";
  // What filing a memory answers while no store is made yet (a fresh home whose terms are
  // not agreed): nothing of the user's is kept before they are.
  static constexpr std::string_view nothingFiledBeforeTerms =
      "setup is unfinished (the terms have not been agreed), so Quorvan holds no memory yet and files none until "
      "the user finishes setting it up";
  // The same over a store that holds what was captured before (during an earlier setup
  // that was cancelled, among others): it is answered, so it is not said to be nothing.
  static constexpr std::string_view notRecordingNow =
      "Quorvan is not recording now: setup is unfinished (the terms have not been agreed), so nothing new is "
      "captured; what this answer holds was captured before. Once the user finishes setting up Quorvan (its menu's "
      "\u201CFinish setting up Quorvan\u2026\u201D row, or the terms question `make run` asks in its terminal), what "
      "they work on is recorded.";
  // What every read of the store answers while the terms are not agreed over a store that
  // holds something (kept from an earlier install, or captured before a Cancel): nothing
  // of it is served until they are agreed again.
  static constexpr std::string_view notServedBeforeTerms = wire::StoreMessage::notServedBeforeTerms;
  // Whether the store holds captured moments; empty: taken as holding none.
  std::function<bool()> holdsCaptured;
  bool setupUnfinished() const;
  // notRecordingYet or notRecordingNow, by what the store holds.
  std::string_view setupSentence() const;
  // Why the store cannot answer for the user's memory (lost, or not open); none when it can.
  std::optional<std::string> storeTrouble() const;
  // What an answer that found nothing says instead, when it is no news: the store's
  // trouble and the setup sentence; none when an empty answer is one.
  std::optional<std::string> emptyAnswerNotice() const;
  // An answer that found nothing: `plain`, or the notice above (a failure when the
  // store cannot answer, so it never reads as nothing found).
  Reply emptyAnswer(std::string plain) const;
  // "Nothing recorded on DAY.", or the notice above.
  Reply nothingOn(const std::string& day) const;
  static wire::FrontRecording wire(engine::FrontVerdict verdict);

  // A ranked card made into the wire card a client shows, or none; throws store errors.
  std::optional<wire::Card> cardFor(const engine::RankedCard& ranked, const std::optional<std::string>& query) const;
  std::optional<wire::Card> chapterCard(const std::string& id, std::optional<std::int64_t> excerptMoment,
                                        const std::optional<std::string>& query,
                                        const std::vector<std::string>& why) const;
  std::optional<wire::Card> noteCard(const std::string& id, const std::optional<std::string>& query) const;
  static std::optional<std::vector<wire::FilterPair>> filterPairs(const engine::NoteFilters& filters);
  static std::optional<engine::NoteFilters> engineFilters(const std::optional<wire::FilterMap>& filters);
  static std::string duration(std::int64_t seconds);

  // The day reads: the day view, a chapter, the longest chapter, top sessions, attention.
  static constexpr std::size_t momentsPerChapter = 20;
  static constexpr std::size_t subjectsPerChapter = 8;
  static constexpr std::int64_t topSessionsCount = 3;
  Reply getDay(const std::string& day, Instant now) const;
  Reply getChapter(const std::string& id) const;
  Reply dayLongestChapter(const std::string& day, Instant now) const;
  Reply dayTopSessions(const std::string& day, Instant now) const;
  Reply dayAttention(const std::string& day, Instant now) const;
  Reply getEntity(const std::string& name) const;
  static std::string sessionLines(const wire::SessionBody& body);
  // The day card and its helpers.
  struct Fold {
    std::string title;
    std::string app;
    std::int64_t own = 0;
    std::int64_t touches = 0;
    bool synthesized = false;
    std::vector<Fold> children;
    std::int64_t total() const;
    std::int64_t fleet() const;
  };
  Reply dayCard(const std::string& day, Instant now) const;
  static std::vector<Fold> folds(const std::vector<engine::AgentThreadRow>& rows, engine::DataReader& reader);
  static std::string render(const Fold& fold, int depth);
  static std::vector<engine::ThreadRow> normalize(const std::vector<engine::ThreadRow>& rows);
  static std::vector<engine::AppDwell> titleBlind(const std::vector<engine::LedgerRow>& ledger,
                                                  const std::vector<engine::AppDwell>& totals);

  // The meeting reads.
  static constexpr std::int64_t transcriptPageCap = 200;
  static constexpr double meetingAtWindow = 30;
  static constexpr std::string_view unnamedGuest = "1 unnamed guest";
  // The meeting's unnamed far end as meeting_get numbers it: one guest per voice the
  // diarizer split (two or more: "N unnamed guests"), else "1 unnamed guest".
  std::string unnamedGuests(const std::string& meeting) const;
  Reply meetingList(const std::optional<std::string>& day, const std::optional<std::string>& person,
                    const std::optional<std::string>& app, Instant now) const;
  Reply meetingGet(const std::string& id, bool times, const std::optional<std::string>& session = std::nullopt,
                   const std::optional<std::string>& subagent = std::nullopt, Instant now = Instant()) const;
  // The meeting that just ended and that this session has not opened yet, for a prime.
  static constexpr double justEndedWindow = 900;
  static constexpr double justEndedLookBack = 21600;
  std::optional<wire::MeetingJustEnded> justEndedBlock(const std::optional<std::string>& session,
                                                       const std::optional<std::string>& scope, Instant now) const;
  Reply meetingTranscript(const std::string& id) const;
  // A bound that is no date, or a limit below one, is refused: searching without it would
  // answer for a window or a count the caller did not ask for.
  Reply meetingSearch(const std::string& query, const std::optional<std::string>& speaker,
                      const std::optional<std::string>& from, const std::optional<std::string>& to,
                      std::optional<std::int64_t> limit, Instant now) const;
  Reply meetingStats(const std::string& id) const;
  Reply meetingAt(const std::string& id, const std::string& at, Instant now) const;
  static std::map<std::string, std::string> speakerNMap(const std::vector<std::string>& bucketOrder);
  static std::string lineLabel(const engine::Utterance& line, const std::map<std::string, std::string>& speakerN);
  static std::string transcriptLine(const engine::Utterance& line, const std::map<std::string, std::string>& speakerN,
                                    bool times);
  static std::vector<std::string> namedSpeakers(const std::vector<engine::Utterance>& lines);
  // The standing rules read and its helpers.
  Reply standingRules(const wire::ReadRequest::StandingRules& request, Instant now) const;
  // The card offered when the agent works in a folder no scope covers, or none.
  std::optional<std::string> unmappedFolder(const std::optional<std::string>& cwd,
                                            const std::optional<std::string>& writer, bool explicitScope,
                                            Instant now) const;
  static std::optional<std::string> legalScope(std::string_view scope);
  static std::string sanitizedEcho(std::string_view text, std::size_t cap);
  static std::optional<std::string> namedScopeNote(const std::string& path,
                                                   const std::vector<engine::Behaviour>& behaviours);
  static std::string headline(const engine::DistChapter& chapter, const std::optional<std::string>& placeholder);

  // The text browse read and the text index audit.
  static constexpr std::int64_t browseLimit = 50;
  static constexpr std::size_t passagePages = 8;
  static constexpr std::int64_t passageHead = 8192;
  static constexpr std::size_t passageReach = 60;
  static constexpr std::size_t abstractCap = 1200;
  static constexpr std::size_t abstractBudget = 65536;
  static constexpr std::size_t filesShown = 4;
  Reply textBrowse(const wire::ReadRequest::TextBrowse& request) const;
  Reply textIndexAudit(bool reindex) const;
  struct TranscriptDetails {
    std::optional<std::string> bundle;
    std::optional<std::string> abstract;
    std::optional<std::string> tool;
    std::optional<std::vector<std::string>> files;
    std::optional<std::int64_t> fileCount;
    friend bool operator==(const TranscriptDetails&, const TranscriptDetails&) = default;
  };
  std::set<std::string> framedRows(const std::vector<std::string>& ids) const;
  std::map<std::string, TranscriptDetails> transcriptCards(const std::vector<std::string>& ids,
                                                           const std::set<std::string>& framed) const;
  std::map<std::string, std::string> momentPassages(const std::vector<std::string>& ids,
                                                    const std::vector<std::string>& needles) const;
  static std::optional<std::string> passage(std::string_view text, const std::vector<std::string>& needles);

  // The reply summary of the recall and grep trace lines.
  static std::string telemetry(const Reply& reply);
  // The mods board's report cap.
  static wire::ModBoardAnswer capped(wire::ModBoardAnswer answer);
  // One run's report as the reply says it: the report as text, else a failure in words.
  static Reply runReport(std::int64_t run, const rules::BankedReport& banked);

 private:
  Reply dispatch(const wire::ReadRequest& request, Instant now) const;
  // A read's answer that found nothing, given the notice when it is no news (a lost
  // store, setup unfinished), as search and day_get give it; any other answer as it is.
  Reply saidWhyEmpty(const wire::ReadRequest& request, Reply out) const;
  Reply search(std::string_view verb, const std::string& query, Instant now, engine::TimeWindow window,
               bool keyword) const;
  Reply rules() const;
  Reply getByType(const wire::ReadRequest::GetByType& r) const;
  Reply listTypes(const std::optional<std::string>& scope) const;
  Reply sessionList(const std::optional<std::string>& session, bool older, Instant now) const;
  wire::Card memoryCard(const engine::Note& note) const;
  std::optional<std::string> placeholderLabel(const std::string& chapterID) const;
  std::string subjectName(const std::string& subject) const;
  std::string label(const std::string& id) const { return subjectName(id); }
  std::vector<engine::Utterance> allUtterances(const std::string& key) const;
  std::optional<std::string> meetingKeyOf(const std::string& id) const;
  Reply grants() const;
  Reply thumbnail(std::int64_t moment) const;
  Reply favicons(const std::vector<std::string>& hosts) const;
  engine::DataReader& store() const;
  std::vector<rules::ConnectedFolder> connectedFolders() const;
  std::string homeFolder() const;
  std::optional<std::string> declaredPath(const std::optional<std::string>& writer, Instant now) const;
  bool settingFlag(std::string_view key, bool onlyTrue) const;
};

}  // namespace quorvan::daemon
