// SeededStore: the editor's store over the built-in demo worlds. It answers every
// question from the current world in memory, needs no daemon and refuses every write
// with one fixed sentence. Completions run before the call returns: the answer is
// computed in one step from one consistent world. Main thread only.
#pragma once

#include "QuorvanEditor/EditorStore.h"
#include "QuorvanEditor/SeedWorlds.h"

namespace quorvan::editor {

class SeededStore final : public EditorStore {
 public:
  static constexpr std::string_view refusal =
      "This is a seeded design world \u2014 it has no store to write to. Switch to My real data (Ctrl+4) to edit.";

  explicit SeededStore(SeedWorld seed);
  // realData seeds someData.
  explicit SeededStore(EditorWorld world);

  SeedWorld seedWorld() const { return seedWorld_; }
  const std::vector<EditorMoment>& moments() const { return data_.moments; }
  // Every memory of the world in tree walk order, each under the scope holding it.
  std::vector<EditorMemoryHit> allMemories() const;

  EditorWorld world() const override { return worldOf(seedWorld_); }
  const EditorScope& rootScope() const override { return data_.root; }
  std::optional<std::int64_t> momentCount() const override {
    return static_cast<std::int64_t>(data_.moments.size());
  }
  const std::map<std::int64_t, EditorTile>& tiles() const override { return tiles_; }
  void showTiles(const std::vector<std::int64_t>&) override {}
  std::optional<std::int64_t> meetingCount() const override { return data_.meetingCount; }
  const std::optional<std::vector<EditorMeeting>>& meetings() const override { return noMeetings_; }
  bool meetingsLoaded() const override { return true; }
  void loadMeetings() override {}
  void transcript(const std::string& meeting, Done<EditorTranscriptResult> done) override;
  void deleteLine(const std::string& meeting, std::int64_t rowid, const std::string& witness,
                  Done<EditorLineDelete> done) override;
  const std::optional<std::string>& meetingsError() const override { return noText_; }
  const std::vector<EditorCount>& memoryTypeCounts() const override { return typeCounts_; }
  std::int64_t generation() const override { return generation_; }
  std::optional<std::string> storeError() const override { return std::nullopt; }
  void query(const EditorAsk& ask, Done<EditorAnswer> done) override;
  EditorAnswer answer(const EditorAsk& ask) const;
  void detail(const std::string& id, Done<std::optional<EditorMemoryDetail>> done) override;
  void switchWorld(EditorWorld world) override;
  void resetWorld() override;
  void rulesPicture(const std::string& scope, Done<EditorRulesPicture> done) override;
  // The picture at once: the world's rule memories within the scope, nothing compiled.
  EditorRulesPicture picture(const std::string& scope) const;
  void editRuleLine(const std::string&, const std::string&, const std::string&,
                    Done<EditorWriteOutcome> done) override;
  void addRule(const std::string&, const std::string&, const EditorRulePlacement&, const std::string&,
               Done<EditorWriteOutcome> done) override;
  const std::optional<EditorModsBoard>& modsBoard() const override { return noBoard_; }
  bool modsLoaded() const override { return true; }
  const std::optional<std::string>& modsError() const override { return noText_; }
  void loadMods() override {}
  // The demo worlds hold no runs: every number is one the ledger does not hold.
  void modRunReport(std::int64_t run, Done<EditorRunReport> done) override;
  const std::vector<EditorScopeRow>& scopeBoard() const override { return scopeBoard_; }
  void mapFolder(const std::string&, const std::string&, Done<EditorWriteOutcome> done) override;

  // False exactly when every token of the term is a single character.
  static bool narrowed(std::string_view term);

 private:
  void seed(SeedWorld world);
  SeedWorld seedWorld_;
  SeedWorldData data_;
  std::int64_t generation_ = 0;
  std::vector<EditorCount> typeCounts_;
  std::vector<EditorScopeRow> scopeBoard_;
  std::map<std::int64_t, EditorTile> tiles_;
  std::optional<std::vector<EditorMeeting>> noMeetings_;
  std::optional<std::string> noText_;
  std::optional<EditorModsBoard> noBoard_;
};

}  // namespace quorvan::editor
