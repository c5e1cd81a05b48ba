// EditorRootModel: the whole view state of the Memories window, apart from drawing:
// the face shown, the memory type open, the search field's text and the term searched,
// the search results with their selection and timings, the face's question and answer,
// and the long forms fetched so far. The Qt root view draws it and forwards the user's
// actions; tests and the benchmark drive it directly.
//
// A search starts on every keystroke whose trimmed text holds a word of two characters
// or more; it asks the store for 24 memories, then 5 moments, one after the other, and
// writes nothing when the term changed meanwhile. Answers that went stale (another
// question, another world or generation) are dropped. Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEditor/EditorFace.h"
#include "QuorvanEditor/EditorStore.h"
#include "QuorvanEditor/SearchPage.h"
#include "QuorvanKit/MainQueue.h"

namespace quorvan::editor {

class EditorRootModel {
 public:
  struct Millis {
    std::int64_t memory = 0;
    std::int64_t moment = 0;
    friend bool operator==(const Millis&, const Millis&) = default;
  };

  EditorRootModel(EditorStore& store, kit::MainQueue& main);
  ~EditorRootModel();
  EditorRootModel(const EditorRootModel&) = delete;
  EditorRootModel& operator=(const EditorRootModel&) = delete;

  // Called once the window is on screen: asks the face's question and the meeting list.
  void start();
  // Runs after every change of what the window shows.
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }
  // Runs when a search run has written its results (the benchmark's finish line).
  void onSearchSettled(std::function<void()> settled) { searchSettled_ = std::move(settled); }

  EditorStore& store() { return store_; }
  EditorFace face() const { return face_; }
  const std::optional<std::string>& openType() const { return openType_; }
  const std::string& searchText() const { return searchText_; }
  const std::string& searchTerm() const { return searchTerm_; }
  bool searching() const { return !searchTerm_.empty(); }
  const std::vector<SearchSection>& searchSections() const { return sections_; }
  std::optional<std::int64_t> searchSelection() const { return searchSelection_; }
  const std::optional<Millis>& searchMillis() const { return searchMillis_; }
  // Why the last search could not run (the daemon not answering, its index still
  // building): the search page says so instead of "No matches", and the search runs
  // again when the store next changes (the daemon answering again) or, while the index
  // builds, a moment later.
  const std::optional<std::string>& searchUnavailable() const { return searchUnavailable_; }
  static constexpr std::chrono::milliseconds searchWarmingRetry{2000};
  static constexpr int searchRetryLimit = 60;
  // A question overtaken again and again is asked again after this pause.
  static constexpr std::chrono::milliseconds overtakenBackoff{250};
  // A search asked and not yet answered: the page says it is searching, never that
  // nothing matched.
  bool searchPending() const { return searchPending_; }
  // The store found nothing in the term it could search for (an emoji or a symbol
  // alone): the page says so rather than "No matches".
  bool searchUnsearchable() const { return searchUnsearchable_; }
  const EditorAsk& ask() const { return ask_; }
  // The answer the faces get: a settled answer reads as failed while the store has an error.
  EditorAnswer shown() const;
  const std::map<std::string, EditorMemoryDetail>& details() const { return details_; }
  EditorQueryKey queryKey() const { return {store_.world(), store_.generation(), ask_}; }

  void setFace(EditorFace face);
  void setOpenType(std::optional<std::string> type);
  void setSearchText(std::string text);
  void setScopes(std::set<std::string> scopes);
  // A face's change to the shared question (its sort, picks, limit or offset). The
  // question is asked again only when the change altered it, so a face that writes back
  // what an answer already says starts no further round.
  void editAsk(const std::function<void(EditorAsk&)>& edit);
  bool moveSearchSelection(SearchPage::Move move);
  void commitSearchSelection();
  void clearSearch();
  void open(const SearchHit& hit);
  void requestDetails(const std::vector<std::string>& ids);

  // The term a new search-field text yields: the text as typed when, trimmed, it holds a
  // word of two characters or more, or no word at all (only emoji or symbols); "" for
  // blank text; otherwise (a word too short yet) the current term.
  static std::string reacting(std::string_view text, const std::string& current);
  static std::string rulesScope(const std::set<std::string>& picked, const std::vector<EditorScopeRow>& board);
  static std::string blankStage(const std::optional<std::string>& storeError, std::optional<std::int64_t> meetingCount);

 private:
  void storeChanged();
  void askFace(int attempt = 0);
  void runSearch(int attempt = 0);
  void searchOvertaken(int attempt);
  // Shows why a search cannot run now and asks again later, a bounded number of times.
  void searchCannotRun(std::string why, const std::string& term);
  void rebuildSections();
  void changed();

  EditorStore& store_;
  kit::MainQueue& main_;
  int storeToken_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::function<void()> changed_;
  std::function<void()> searchSettled_;

  EditorFace face_ = EditorFace::memory;
  std::optional<std::string> openType_;
  std::string searchText_;
  std::string searchTerm_;
  std::vector<EditorMemoryHit> searchMemories_;
  std::vector<EditorMoment> searchMoments_;
  std::map<std::string, std::int64_t> searchTotals_;  // by section title: what the store counted for the term
  std::vector<SearchSection> sections_;
  std::optional<std::int64_t> searchSelection_;
  std::optional<Millis> searchMillis_;
  std::optional<std::string> searchUnavailable_;
  bool searchPending_ = false;
  bool searchUnsearchable_ = false;
  int searchRetries_ = 0;
  int faceRetries_ = 0;  // failed answers in a row the face's question was asked again after
  EditorAsk ask_;
  EditorAnswer answer_;
  std::map<std::string, EditorMemoryDetail> details_;

  std::int64_t lastGeneration_ = 0;
  EditorWorld lastWorld_;
  std::uint64_t faceRun_ = 0;    // the latest face question; earlier runs drop their answers
  std::uint64_t searchRun_ = 0;  // the latest search run
  std::uint64_t searchDue_ = 0;  // the latest deadline by which the pending search hears
  std::string searchDueTerm_;
};

}  // namespace quorvan::editor
