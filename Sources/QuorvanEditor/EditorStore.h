// EditorStore: the one contract between the memory editor's views and their data.
// Every view is written once against it and works over either store: the live store
// over the daemon (EditorLiveStore) or the demo worlds (SeededStore).
//
// Published state is read at once and never waits; operations either start work whose
// results arrive through the published state, or answer a completion once. Nothing
// throws: failures are values carrying the sentence the user reads. A store and its
// views live on the main thread: completions and change announcements run there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanEditor/EditorModsBoard.h"
#include "QuorvanEditor/EditorQuery.h"
#include "QuorvanEditor/EditorRecords.h"
#include "QuorvanEditor/EditorRulesPicture.h"

namespace quorvan::editor {

// The result of every write.
struct EditorWriteOutcome {
  bool ok = false;     // wrote (true) or refused (false)
  std::string words;   // what to tell the user
  static EditorWriteOutcome wrote(std::string text) { return {true, std::move(text)}; }
  static EditorWriteOutcome refused(std::string text) { return {false, std::move(text)}; }
  friend bool operator==(const EditorWriteOutcome&, const EditorWriteOutcome&) = default;
};

// One row of the scope board: a scope path, the folders mapped onto it, and the
// memories per type it holds itself.
struct EditorScopeRow {
  std::string path;
  std::vector<std::string> folders;
  std::vector<EditorCount> kinds;
  friend bool operator==(const EditorScopeRow&, const EditorScopeRow&) = default;
};

// Where a new rule is filed: in a named rules file, or inline.
struct EditorRulePlacement {
  std::optional<std::string> file;  // absent: inline
  friend bool operator==(const EditorRulePlacement&, const EditorRulePlacement&) = default;
};

class EditorStore {
 public:
  template <class T>
  using Done = std::function<void(T)>;

  virtual ~EditorStore() = default;

  virtual EditorWorld world() const = 0;
  virtual const EditorScope& rootScope() const = 0;
  virtual std::optional<std::int64_t> momentCount() const = 0;
  virtual const std::map<std::int64_t, EditorTile>& tiles() const = 0;
  virtual void showTiles(const std::vector<std::int64_t>& keys) = 0;
  virtual std::optional<std::int64_t> meetingCount() const = 0;
  virtual const std::optional<std::vector<EditorMeeting>>& meetings() const = 0;
  virtual bool meetingsLoaded() const = 0;
  // Reads the meeting list again (the list read before stays published meanwhile).
  virtual void loadMeetings() = 0;
  // While the meetings face is on screen, every few seconds: a store that can tell when
  // a meeting ended reads the list again then. The demo worlds' meetings never change.
  virtual void watchMeetings() {}
  // While the window is on screen, four times a second: a store that others write to
  // (agents, the capture) looks whether it moved and, when it did, raises its
  // generation, so every face reads again what it shows. A look is a one-row read that
  // waits behind the user's own, so a memory an agent files shows within a second while
  // the daemon barely notices; looking every few seconds made a card come up to two
  // seconds after its write. The demo worlds never move.
  virtual void watchStore() {}
  static constexpr std::chrono::milliseconds storeWatchEvery{250};
  // The daemon says its memories moved (their generation now) or whether it may serve
  // them changed (`held`: nothing is served until the terms are agreed). A store others
  // write to reads again then, and only then: a window at rest asks nothing. Called only
  // while the window is shown and not minimized; what came while it was not is handed
  // over when it is again. The demo worlds never move.
  virtual void storeMoved(std::int64_t /*generation*/, bool /*held*/) {}
  // What a reader waits for an answer at most: past it, the read is told that Quorvan is
  // not answering (never an empty answer, which would claim there is nothing).
  static constexpr std::chrono::milliseconds readDeadline{3500};
  static constexpr std::string_view notAnswering = "Quorvan isn\u2019t answering right now";
  virtual void transcript(const std::string& meeting, Done<EditorTranscriptResult> done) = 0;
  virtual void deleteLine(const std::string& meeting, std::int64_t rowid, const std::string& witness,
                          Done<EditorLineDelete> done) = 0;
  virtual const std::optional<std::string>& meetingsError() const = 0;
  virtual const std::vector<EditorCount>& memoryTypeCounts() const = 0;
  virtual std::int64_t generation() const = 0;
  virtual std::optional<std::string> storeError() const = 0;
  virtual void query(const EditorAsk& ask, Done<EditorAnswer> done) = 0;
  virtual void detail(const std::string& id, Done<std::optional<EditorMemoryDetail>> done) = 0;
  virtual void switchWorld(EditorWorld world) = 0;
  virtual void resetWorld() = 0;
  // The rules that reach a scope, as compiled for the agents and as filed; never fails
  // (a missing piece shows as the picture's gap).
  virtual void rulesPicture(const std::string& scope, Done<EditorRulesPicture> done) = 0;
  virtual void editRuleLine(const std::string& id, const std::string& from, const std::string& to,
                            Done<EditorWriteOutcome> done) = 0;
  virtual void addRule(const std::string& text, const std::string& why, const EditorRulePlacement& placement,
                       const std::string& scope, Done<EditorWriteOutcome> done) = 0;
  virtual const std::optional<EditorModsBoard>& modsBoard() const = 0;
  virtual bool modsLoaded() const = 0;
  virtual const std::optional<std::string>& modsError() const = 0;
  virtual void loadMods() = 0;
  // One run's whole report, by the run's number on the board (the board carries a
  // preview of each): answered once, with the report or the sentence the user reads.
  virtual void modRunReport(std::int64_t run, Done<EditorRunReport> done) = 0;
  virtual const std::vector<EditorScopeRow>& scopeBoard() const = 0;
  // True once a board was read: an empty board before that is one nobody has seen yet,
  // not a computer without scopes.
  virtual bool scopeBoardRead() const { return true; }
  // Reads the scope board again (the Scopes face coming on screen); the board read
  // before stays published meanwhile. The demo worlds' board never changes.
  virtual void refreshScopeBoard() {}
  virtual void mapFolder(const std::string& folder, const std::string& scope, Done<EditorWriteOutcome> done) = 0;

  // The scopes above a path, root first, as found in the tree (missing ones skipped).
  std::vector<EditorScope> ancestors(std::string_view path) const;

  // Change announcements: the listener runs on the main thread after published state
  // changed. Returns a token for `unobserve`.
  int observe(std::function<void()> changed);
  void unobserve(int token);

 protected:
  void announce();

 private:
  int nextToken_ = 0;
  std::map<int, std::function<void()>> listeners_;
};

}  // namespace quorvan::editor
