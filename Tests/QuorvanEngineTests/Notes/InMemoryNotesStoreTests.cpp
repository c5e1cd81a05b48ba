// The in-memory notes store against the shared notes contract, plus what only the
// reference store promises.
#include <gtest/gtest.h>

#include "Fixtures/NotesContractCases.h"
#include "QuorvanEngine/Notes/InMemoryNotesStore.h"

using namespace quorvan::engine;

TEST(InMemoryNotesStore, PassesTheNotesContract) {
  quorvan::testing::runNotesContract([] { return std::make_shared<InMemoryNotesStore>(); }, {.revisionsBelowOneMatch = false});
}

namespace {
// A store that implements only what the contract requires.
class MinimalNotesStore final : public NotesStore {
 public:
  std::optional<Note> note(std::int64_t id) override { return inner.note(id); }
  bool remove(std::int64_t id) override { return inner.remove(id); }
  bool raiseRulesFileRev(std::int64_t, std::int64_t, std::int64_t) override { return false; }
  std::vector<Note> notes() override { return inner.notes(); }
  std::vector<PathKindCount> pathKindCounts() override { return {}; }
  InMemoryNotesStore inner;

 protected:
  std::int64_t writeNote(const std::string& text, const std::string& why, const std::string& writer, const std::string& kind,
                         const std::string& path, const NoteFilters& filters, const std::optional<std::string>& title,
                         const std::optional<std::string>& subagent, const std::optional<std::string>& session,
                         Instant at) override {
    return inner.write(text, why, writer, kind, path, filters, title, subagent, session, at);
  }
  bool editNote(std::int64_t id, const std::optional<std::string>& text, const std::optional<std::string>& why,
                const std::optional<std::string>& kind, const std::optional<std::string>& path,
                const std::optional<NoteFilters>& filters, const std::optional<std::string>& title, Instant at) override {
    ++edits;
    return inner.edit(id, text, why, kind, path, filters, title, at);
  }

 public:
  int edits = 0;
};
}  // namespace

TEST(NotesContract, DefaultsOfAMinimalStore) {
  MinimalNotesStore s;
  EXPECT_THROW(s.noteCount(), NoteCountUnavailable);
  EXPECT_THROW(s.notesByKind("rule", std::nullopt), NotesByKindUnavailable);
  EXPECT_TRUE(s.kindCounts(std::nullopt).empty());
  EXPECT_TRUE(s.behaviours().empty());
  EXPECT_TRUE(s.noteTexts().empty());
  EXPECT_TRUE(s.pathMappings().empty());

  // The default editAtomic composes note() and edit(): kind and path untouched.
  auto id = s.write("t", "w", "me", "rule", "/x", Instant(1));
  EXPECT_EQ(s.editAtomic(5, Instant(2), [](const Note&) { return NoteMerge::noChange(); }), NoteMergeOutcome::notFound());
  EXPECT_EQ(s.editAtomic(id, Instant(2), [](const Note&) { return NoteMerge::apply(std::string("u"), {}, {}, {}); }),
            NoteMergeOutcome::applied());
  EXPECT_EQ(s.edits, 1);
  auto n = *s.note(id);
  EXPECT_EQ(n.text, "u");
  EXPECT_EQ(n.kind, "rule");
  EXPECT_EQ(n.path, "/x");
  EXPECT_EQ(n.editedAt, Instant(2));
}
