// A scripted editor store for the face models: published values set by the test,
// deletions and transcript reads answered from queues (or held until released), and
// every call recorded. Main thread, like the real stores.
#pragma once

#include <deque>
#include <functional>

#include "QuorvanEditor/EditorStore.h"
#include "QuorvanWire/ContractRepliesText.h"

namespace quorvan::editor::testing {

class FakeEditorStore final : public EditorStore {
 public:
  EditorWorld worldValue = EditorWorld::realData;
  EditorScope root;
  std::optional<std::int64_t> moments;
  std::map<std::int64_t, EditorTile> tileMap;
  std::vector<std::vector<std::int64_t>> shownTiles;
  std::optional<std::vector<EditorMeeting>> meetingList;
  bool meetingsAreLoaded = false;
  std::optional<std::string> meetingsErr;
  int meetingLoads = 0;
  std::int64_t gen = 0;
  std::vector<EditorScopeRow> board;
  std::optional<std::string> error;  // what storeError() says
  bool boardRead = true;              // a board was read (empty or not)

  // Scripted answers, taken in order.
  std::deque<EditorLineDelete> deletes;
  std::deque<EditorTranscriptResult> reads;
  std::vector<std::tuple<std::string, std::int64_t, std::string>> deleteCalls;
  int readCalls = 0;
  // When set, completions wait here instead of running at once.
  std::vector<std::function<void()>>* held = nullptr;

  EditorWorld world() const override { return worldValue; }
  const EditorScope& rootScope() const override { return root; }
  std::optional<std::int64_t> momentCount() const override { return moments; }
  const std::map<std::int64_t, EditorTile>& tiles() const override { return tileMap; }
  void showTiles(const std::vector<std::int64_t>& keys) override { shownTiles.push_back(keys); }
  std::optional<std::int64_t> meetingCount() const override { return std::nullopt; }
  const std::optional<std::vector<EditorMeeting>>& meetings() const override { return meetingList; }
  bool meetingsLoaded() const override { return meetingsAreLoaded; }
  void loadMeetings() override { ++meetingLoads; }
  void transcript(const std::string&, Done<EditorTranscriptResult> done) override {
    ++readCalls;
    auto answer = reads.front();
    reads.pop_front();
    run([done, answer] { done(answer); });
  }
  void deleteLine(const std::string& meeting, std::int64_t rowid, const std::string& witness,
                  Done<EditorLineDelete> done) override {
    deleteCalls.emplace_back(meeting, rowid, witness);
    auto answer = deletes.front();
    deletes.pop_front();
    run([done, answer] { done(answer); });
  }
  const std::optional<std::string>& meetingsError() const override { return meetingsErr; }
  const std::vector<EditorCount>& memoryTypeCounts() const override { return typeCounts; }
  std::int64_t generation() const override { return gen; }
  std::optional<std::string> storeError() const override { return error; }
  void query(const EditorAsk&, Done<EditorAnswer>) override {}
  void detail(const std::string&, Done<std::optional<EditorMemoryDetail>>) override {}
  void switchWorld(EditorWorld) override {}
  void resetWorld() override {}
  void rulesPicture(const std::string& scope, Done<EditorRulesPicture> done) override {
    pictureScopes.push_back(scope);
    run([done, p = picture] { done(p); });
  }
  void editRuleLine(const std::string& id, const std::string& from, const std::string& to,
                    Done<EditorWriteOutcome> done) override {
    edits.emplace_back(id, from, to);
    run([done, o = writeAnswer] { done(o); });
  }
  void addRule(const std::string& text, const std::string& why, const EditorRulePlacement& placement,
               const std::string& scope, Done<EditorWriteOutcome> done) override {
    adds.emplace_back(text, why, placement.file.value_or("<inline>"), scope);
    run([done, o = writeAnswer] { done(o); });
  }
  const std::optional<EditorModsBoard>& modsBoard() const override { return mods; }
  bool modsLoaded() const override { return modsAreLoaded; }
  const std::optional<std::string>& modsError() const override { return modsErr; }
  void loadMods() override { ++modLoads; }
  // Answered as the daemon answers: the report banked under the number, else the
  // daemon's own sentence for a number its ledger holds no run under.
  void modRunReport(std::int64_t number, Done<EditorRunReport> done) override {
    reportAsks.push_back(number);
    EditorRunReport answer;
    if (const auto found = fullReports.find(number); found != fullReports.end()) {
      answer.report = found->second;
    } else {
      answer.error = wire::replytext::modRunUnknown(number);
    }
    run([done, answer] { done(answer); });
  }
  const std::vector<EditorScopeRow>& scopeBoard() const override { return board; }
  bool scopeBoardRead() const override { return boardRead; }
  void refreshScopeBoard() override { ++boardReads; }
  int boardReads = 0;  // the board reads asked for
  void mapFolder(const std::string& folder, const std::string& scope, Done<EditorWriteOutcome> done) override {
    maps.emplace_back(folder, scope);
    run([done, o = writeAnswer] { done(o); });
  }

  void bump() {
    ++gen;
    announce();
  }
  void changedNow() { announce(); }

  std::vector<EditorCount> typeCounts;
  EditorRulesPicture picture;
  std::vector<std::string> pictureScopes;
  EditorWriteOutcome writeAnswer = EditorWriteOutcome::wrote("done");
  std::vector<std::tuple<std::string, std::string, std::string>> edits;
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> adds;
  std::vector<std::pair<std::string, std::string>> maps;
  std::optional<EditorModsBoard> mods;
  bool modsAreLoaded = false;
  std::optional<std::string> modsErr;
  int modLoads = 0;
  std::map<std::int64_t, std::string> fullReports;  // the ledger's whole reports by run number
  std::vector<std::int64_t> reportAsks;

 private:
  void run(std::function<void()> f) {
    if (held) {
      held->push_back(std::move(f));
    } else {
      f();
    }
  }
};

}  // namespace quorvan::editor::testing
