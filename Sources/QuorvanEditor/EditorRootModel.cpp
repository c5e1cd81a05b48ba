#include "QuorvanEditor/EditorRootModel.h"

#include <algorithm>
#include <utility>

#include <unicode/uchar.h>

#include "QuorvanEditor/EditorRelevance.h"
#include "QuorvanEditor/TypeShelf.h"
#include "QuorvanFoundations/Text.h"

namespace quorvan::editor {

namespace {

constexpr int kRetries = 3;
constexpr std::string_view kSearchWarming = "The search index is still building.";

std::int64_t millisOf(kit::MainQueue::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

EditorRootModel::EditorRootModel(EditorStore& store, kit::MainQueue& main)
    : store_(store), main_(main), lastGeneration_(store.generation()), lastWorld_(store.world()) {
  storeToken_ = store_.observe([this] { storeChanged(); });
}

EditorRootModel::~EditorRootModel() {
  *alive_ = false;
  store_.unobserve(storeToken_);
}

void EditorRootModel::start() {
  askFace();
  store_.loadMeetings();
}

void EditorRootModel::changed() {
  if (changed_) changed_();
}

void EditorRootModel::storeChanged() {
  const bool moved = store_.generation() != lastGeneration_ || store_.world() != lastWorld_;
  if (moved) {
    lastGeneration_ = store_.generation();
    lastWorld_ = store_.world();
    details_.clear();
    askFace();
    runSearch();
  } else {
    rebuildSections();  // meetings, mods or scopes may have arrived
  }
  changed();
}

EditorAnswer EditorRootModel::shown() const {
  const auto error = store_.storeError();
  if (error && answer_.ready()) {
    EditorAnswer a = answer_;
    a.state = EditorAnswerState::failed(*error);
    return a;
  }
  return answer_;
}

void EditorRootModel::askFace(int attempt) {
  const EditorQueryKey key = queryKey();
  const std::uint64_t run = ++faceRun_;
  answer_ = answer_.awaitingRefresh();
  std::weak_ptr<bool> alive = alive_;
  store_.query(key.ask, [this, alive, key, run, attempt](EditorAnswer a) {
    const auto live = alive.lock();
    if (!live || !*live || run != faceRun_ || !(queryKey() == key)) return;
    if (!a.ask || !(*a.ask == key.ask)) {
      // The store answered another question (ours was overtaken by the search's): the
      // question still stands, so it is asked again, at once a few times, then a moment
      // later.
      if (attempt < kRetries) {
        askFace(attempt + 1);
        return;
      }
      std::weak_ptr<bool> again = alive_;
      main_.postAfter(overtakenBackoff, [this, again, key, run] {
        const auto stillHere = again.lock();
        if (stillHere && *stillHere && run == faceRun_ && queryKey() == key) askFace();
      });
      return;
    }
    const bool failed = a.state.kind == EditorAnswerState::Case::failed;
    answer_ = std::move(a);
    if (!failed) {
      faceRetries_ = 0;
    } else if (faceRetries_ < searchRetryLimit) {
      // The face says it cannot be read now, and asks again a moment later.
      ++faceRetries_;
      std::weak_ptr<bool> again = alive_;
      main_.postAfter(searchWarmingRetry, [this, again, key] {
        const auto stillHere = again.lock();
        if (stillHere && *stillHere && queryKey() == key && answer_.state.kind == EditorAnswerState::Case::failed)
          askFace();
      });
    }
    changed();
  });
}

std::string EditorRootModel::reacting(std::string_view textValue, const std::string& current) {
  const std::string_view trimmed = text::trimmed(textValue, text::Trim::spacesAndTabs);
  if (trimmed.empty()) return "";
  const auto tokens = EditorText::tokenize(trimmed);
  // A text of no word but an emoji or a symbol is a search of its own: what it finds,
  // or that it finds nothing, replaces the results of the term before it. Punctuation
  // alone (a dash typed on the way to a word) keeps the term.
  if (tokens.empty()) {
    for (char32_t c : text::scalars(trimmed))
      if (text::category(c) == U_OTHER_SYMBOL || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC))
        return std::string(textValue);
    return current;
  }
  // Words too short to search ("7", "C#", "x y") are a search of their own too: the
  // page says which words it searches rather than keeping the term before them.
  return std::string(textValue);
}

void EditorRootModel::setSearchText(std::string textValue) {
  searchText_ = std::move(textValue);
  const std::string term = searchText_.empty() ? std::string() : reacting(searchText_, searchTerm_);
  if (term != searchTerm_) {
    searchTerm_ = term;
    searchRetries_ = 0;
    runSearch();
  }
  changed();
}

// The page says why the search cannot run (never an empty page, which would claim there
// is no match), and the same term is searched again a moment later, while the index
// builds or the daemon does not answer, a bounded number of times (a keystroke starts
// afresh).
void EditorRootModel::searchCannotRun(std::string why, const std::string& term) {
  searchUnavailable_ = std::move(why);
  searchUnsearchable_ = false;
  searchPending_ = false;
  searchMemories_.clear();
  searchMoments_.clear();
  searchMillis_.reset();
  rebuildSections();
  searchSelection_ = sections_.empty() ? std::nullopt : std::optional<std::int64_t>(0);
  if (searchRetries_ < searchRetryLimit) {
    ++searchRetries_;
    std::weak_ptr<bool> again = alive_;
    main_.postAfter(searchWarmingRetry, [this, again, term] {
      const auto live = again.lock();
      if (live && *live && searchTerm_ == term && searchUnavailable_) runSearch();
    });
  }
  changed();
  if (searchSettled_) searchSettled_();
}

// The search overtaken by another question is asked again at once a few times; past
// that (the face and the search each overtaking the other while a read is held) a moment
// later, so the question still stands and neither is starved for good.
void EditorRootModel::searchOvertaken(int attempt) {
  if (attempt < kRetries) {
    runSearch(attempt + 1);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  const std::uint64_t run = searchRun_;
  main_.postAfter(overtakenBackoff, [this, alive, run] {
    const auto live = alive.lock();
    if (live && *live && run == searchRun_ && searchPending_) runSearch();
  });
}

void EditorRootModel::runSearch(int attempt) {
  const std::uint64_t run = ++searchRun_;
  const std::string term = searchTerm_;
  if (term.empty()) {
    // The field emptied ends the search whole: nothing of the last term's answer (its
    // "holds nothing to search" among them) outlives it.
    searchPending_ = false;
    searchUnsearchable_ = false;
    searchMillis_.reset();
    searchUnavailable_.reset();
    searchMemories_.clear();
    searchMoments_.clear();
    searchSelection_.reset();
    rebuildSections();
    return;
  }
  const auto tokens = EditorText::tokenize(term);
  if (!tokens.empty() && std::none_of(tokens.begin(), tokens.end(), [](const std::string& t) {
        return EditorText::searchable(t);
      })) {
    // Words too short to search ("7", "C#", "x y"): nothing is asked, and the page says
    // which words it searches.
    searchPending_ = false;
    searchUnsearchable_ = true;
    searchUnavailable_.reset();
    searchMillis_.reset();
    searchMemories_.clear();
    searchMoments_.clear();
    rebuildSections();
    searchSelection_.reset();
    // Nothing was asked, so no run writes results: only a run that searched settles.
    changed();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  if (!searchPending_ || searchDueTerm_ != term) {
    // The page hears within a read's deadline of the term being asked, however often the
    // run is asked again meanwhile (overtaken by the face's question, or the store moving
    // under it): a daemon that holds every question shows as not answering, never as a
    // search that never ends.
    searchDueTerm_ = term;
    const std::uint64_t due = ++searchDue_;
    main_.postAfter(EditorStore::readDeadline, [this, alive, due, term] {
      const auto live = alive.lock();
      if (live && *live && due == searchDue_ && searchPending_ && searchTerm_ == term)
        searchCannotRun(std::string(EditorStore::notAnswering) + ".", term);
    });
  }
  searchPending_ = true;
  auto current = [this, alive, run, term] {
    const auto live = alive.lock();
    return live && *live && run == searchRun_ && searchTerm_ == term;
  };
  EditorAsk memories;
  memories.term = term;
  memories.limit = 24;
  const auto memoryStart = main_.now();
  store_.query(memories, [this, current, term, memoryStart, memories, attempt](EditorAnswer memoryAnswer) {
    if (!current()) return;
    if (!memoryAnswer.ask || !(*memoryAnswer.ask == memories)) {
      searchOvertaken(attempt);  // overtaken by the face's question
      return;
    }
    if (!memoryAnswer.ready()) {
      // Nothing was searched: an empty page would claim there is no match.
      const bool warming = memoryAnswer.state.kind != EditorAnswerState::Case::failed;
      searchCannotRun(warming ? std::string(kSearchWarming) : memoryAnswer.state.message, term);
      return;
    }
    const auto memoryTime = main_.now() - memoryStart;
    EditorAsk moments;
    moments.term = term;
    moments.kind = EditorKind::moment;
    moments.limit = 5;
    const auto momentStart = main_.now();
    store_.query(moments, [this, current, memoryTime, momentStart, moments, attempt,
                           memoryAnswer = std::move(memoryAnswer)](EditorAnswer momentAnswer) {
      if (!current()) return;
      if (!momentAnswer.ask || !(*momentAnswer.ask == moments)) {
        searchOvertaken(attempt);
        return;
      }
      if (!momentAnswer.ready() && momentAnswer.state.kind == EditorAnswerState::Case::failed) {
        // The memories were searched but the moments could not be: the page says the
        // search cannot run rather than showing half of it as the whole.
        searchCannotRun(momentAnswer.state.message, moments.term);
        return;
      }
      searchUnavailable_.reset();
      searchPending_ = false;
      searchMemories_ = memoryAnswer.narrowed ? memoryAnswer.rows.toVector() : std::vector<EditorMemoryHit>{};
      searchMoments_ = momentAnswer.narrowed ? momentAnswer.moments : std::vector<EditorMoment>{};
      searchUnsearchable_ = memoryAnswer.unsearchable;
      searchTotals_.clear();
      if (memoryAnswer.narrowed)
        for (const auto& c : memoryAnswer.typeCounts) searchTotals_[TypeWords::pluralized(c.name)] = c.count;
      if (momentAnswer.narrowed) searchTotals_["Moments"] = momentAnswer.total;
      searchMillis_ = Millis{millisOf(memoryTime), millisOf(main_.now() - momentStart)};
      rebuildSections();
      searchSelection_ = sections_.empty() ? std::nullopt : std::optional<std::int64_t>(0);
      std::vector<std::string> ids;
      for (std::size_t i = 0; i < searchMemories_.size() && i < 16; ++i) ids.push_back(searchMemories_[i].memory.id);
      requestDetails(ids);
      changed();
      if (searchSettled_) searchSettled_();
    });
  });
}

void EditorRootModel::rebuildSections() {
  // A term with nothing to search in it lists nothing anywhere on the page (a letter
  // alone would otherwise match every meeting title holding it): the page says why.
  if (!searching() || searchUnsearchable_) {
    sections_.clear();
    return;
  }
  const auto& board = store_.modsBoard();
  const std::vector<EditorInstalledMod> mods = board ? board->mods : std::vector<EditorInstalledMod>{};
  sections_ = SearchPage::build(searchTerm_, searchMemories_, searchMoments_, store_.meetings(), mods,
                                store_.rootScope().paths(), details_);
  for (auto& section : sections_) {
    if (const auto found = searchTotals_.find(section.title); found != searchTotals_.end())
      section.total = found->second;
  }
}

bool EditorRootModel::moveSearchSelection(SearchPage::Move move) {
  searchSelection_ = SearchPage::moved(searchSelection_, move, sections_);
  changed();
  return true;
}

void EditorRootModel::commitSearchSelection() {
  if (!searchSelection_) return;
  const auto hits = SearchPage::flat(sections_);
  if (*searchSelection_ < 0 || *searchSelection_ >= static_cast<std::int64_t>(hits.size())) return;
  open(hits[static_cast<std::size_t>(*searchSelection_)]);
}

void EditorRootModel::clearSearch() {
  searchUnsearchable_ = false;
  searchUnavailable_.reset();
  searchPending_ = false;
  searchText_.clear();
  searchTerm_.clear();
  searchMemories_.clear();
  searchMoments_.clear();
  searchSelection_.reset();
  searchMillis_.reset();
  ++searchRun_;
  sections_.clear();
  // The face comes back on stage: what it shows is read again, since the store may have
  // moved while the search page covered it (its question was overtaken by the search's
  // meanwhile, and an answer kept from before the search would show an old count).
  if (face_ == EditorFace::memory || face_ == EditorFace::moments) askFace();
  changed();
}

void EditorRootModel::open(const SearchHit& hit) {
  const std::string term = searchTerm_;
  clearSearch();
  using Case = SearchHit::Destination::Case;
  switch (hit.destination.kind) {
    case Case::memory:
      setFace(EditorFace::memory);
      setOpenType(hit.destination.value);
      // The type opens ranked by what was searched, so the chosen hit leads the list
      // (opening the type again shows it in its usual order).
      if (!term.empty()) {
        ask_.term = term;
        askFace();
        changed();
      }
      break;
    case Case::rule: {
      setFace(EditorFace::rules);
      // The scope lands after the face change has reset the scopes.
      std::weak_ptr<bool> alive = alive_;
      const std::string scope = hit.destination.value;
      main_.post([this, alive, scope] {
        const auto live = alive.lock();
        if (live && *live) setScopes({scope});
      });
      break;
    }
    case Case::moment: setFace(EditorFace::moments); break;
    case Case::meeting: setFace(EditorFace::meetings); break;
    case Case::scope: setFace(EditorFace::scopes); break;
    case Case::mod: setFace(EditorFace::mods); break;
  }
}

void EditorRootModel::setFace(EditorFace to) {
  const EditorFace from = face_;
  if (!searchText_.empty()) clearSearch();
  face_ = to;
  ask_.kind = to == EditorFace::moments ? EditorKind::moment : EditorKind::memory;
  if (from == EditorFace::memory && to != EditorFace::memory) openType_.reset();
  const auto browsing = [](EditorFace f) { return f == EditorFace::memory || f == EditorFace::moments; };
  if (!(browsing(from) && browsing(to))) {
    ask_.scopes.clear();
    ask_.sort.reset();
  }
  ask_.type = openType_;
  ask_.term.clear();
  ask_.filters.clear();
  ask_.offset = 0;
  ask_.limit = EditorAsk::page;
  askFace();
  changed();
}

void EditorRootModel::setOpenType(std::optional<std::string> type) {
  openType_ = std::move(type);
  ask_.type = openType_;
  ask_.term.clear();
  ask_.filters.clear();
  ask_.limit = EditorAsk::page;
  ask_.offset = 0;
  askFace();
  changed();
}

void EditorRootModel::setScopes(std::set<std::string> scopes) {
  ask_.scopes = std::move(scopes);
  askFace();
  changed();
}

void EditorRootModel::editAsk(const std::function<void(EditorAsk&)>& edit) {
  EditorAsk next = ask_;
  edit(next);
  if (next == ask_) return;
  ask_ = std::move(next);
  askFace();
  changed();
}

void EditorRootModel::requestDetails(const std::vector<std::string>& ids) {
  std::vector<std::string> wanted;
  for (const auto& id : ids) {
    if (!details_.count(id)) wanted.push_back(id);
  }
  if (wanted.empty()) return;
  auto collected = std::make_shared<std::map<std::string, EditorMemoryDetail>>();
  auto index = std::make_shared<std::size_t>(0);
  auto next = std::make_shared<std::function<void()>>();
  std::weak_ptr<bool> alive = alive_;
  std::weak_ptr<std::function<void()>> weakNext = next;
  *next = [this, alive, wanted, collected, index, weakNext]() {
    const auto live = alive.lock();
    if (!live || !*live) return;
    if (*index >= wanted.size()) {
      for (auto& [id, d] : *collected) details_[id] = d;
      rebuildSections();
      changed();
      return;
    }
    const std::string id = wanted[(*index)++];
    auto self = weakNext.lock();
    store_.detail(id, [collected, id, self](std::optional<EditorMemoryDetail> d) {
      if (d) (*collected)[id] = std::move(*d);
      if (self) (*self)();
    });
  };
  // The chain keeps itself alive through each pending completion.
  auto keep = next;
  store_.detail(wanted[(*index)++], [collected, id = wanted[0], keep](std::optional<EditorMemoryDetail> d) {
    if (d) (*collected)[id] = std::move(*d);
    (*keep)();
  });
}

std::string EditorRootModel::rulesScope(const std::set<std::string>& picked, const std::vector<EditorScopeRow>& board) {
  if (picked.size() == 1) return *picked.begin();
  if (picked.size() > 1) return "/";
  std::optional<std::string> best;
  for (const auto& row : board) {
    if (row.folders.empty()) continue;
    if (!best || row.path < *best) best = row.path;
  }
  return best.value_or("/");
}

std::string EditorRootModel::blankStage(const std::optional<std::string>& storeError,
                                        std::optional<std::int64_t> meetingCount) {
  if (storeError) return *storeError;
  if (!meetingCount) return "This surface isn\u2019t wired to your real data yet.";
  return std::to_string(*meetingCount) + " meetings are recorded. A meetings surface lands in a later phase.";
}

}  // namespace quorvan::editor
