// The truth-database notes store: the shared notes contract on a real encrypted file,
// plus what the rows, the full-text index and the vectors must look like.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures/NotesContractCases.h"
#include "NotesStoreFixture.h"
#include "QuorvanEngine/Notes/InMemoryNotesStore.h"
#include "QuorvanEngineStore/RecallIndex.h"

using namespace quorvan;
using namespace quorvan::engine;
using quorvan::store::RecallIndex;
using quorvan::testing::OpenNotesStore;

TEST(EncryptedNotesStore, PassesTheNotesContract) {
  quorvan::testing::runNotesContract(
      [] {
        auto holder = std::make_shared<OpenNotesStore>();
        return std::shared_ptr<NotesStore>(holder, holder->notes.get());
      },
      {.revisionsBelowOneMatch = true});
}

namespace {
std::int64_t countRows(OpenNotesStore& s, const std::string& sql, const sql::Arguments& args = {}) {
  return s.db().read([&](sql::Connection& c) { return c.scalar<std::int64_t>(sql, args).value_or(-1); });
}
std::vector<float> unitVector() {
  std::vector<float> v(RecallIndex::fingerprintWidth, 0.0f);
  v[0] = 1.0f;
  return v;
}
}  // namespace

TEST(EncryptedNotesStore, RowsSurviveReopeningAndStoreNullsWhereEmpty) {
  OpenNotesStore s;
  auto& n = *s.notes;
  auto id = n.write("d\xC3\xA9j\xC3\xA0, vu", "why", "me", "note", "/", {}, std::string(""), std::nullopt, std::nullopt, Instant(5));
  EXPECT_EQ(countRows(s, "SELECT COUNT(*) FROM note WHERE id = ? AND filters IS NULL", {id}), 1);
  EXPECT_TRUE(n.edit(id, std::nullopt, std::nullopt, std::nullopt, std::nullopt, NoteFilters{}, std::string(""), Instant(6)));
  EXPECT_EQ(countRows(s, "SELECT COUNT(*) FROM note WHERE id = ? AND filters IS NULL AND title IS NULL", {id}), 1);

  n.mapPath("/home/u", "/u");
  s.open();
  auto back = s.notes->note(id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, "d\xC3\xA9j\xC3\xA0, vu");
  EXPECT_EQ(back->editedAt, Instant(6));
  EXPECT_EQ(s.notes->pathMappings(), (std::vector<PathMapping>{{"/home/u", "/u"}}));
  // Accents fold away: "deja" and "vu".
  EXPECT_EQ(countRows(s, "SELECT doc FROM note_fts_vocab WHERE term = 'deja'"), 1);
  EXPECT_EQ(countRows(s, "SELECT doc FROM note_fts_vocab WHERE term = 'vu'"), 1);
}

TEST(EncryptedNotesStore, FullTextRowsFollowTheNote) {
  OpenNotesStore s;
  auto& n = *s.notes;
  auto words = n.write("alpha beta", "w", "me", Instant(1));
  auto punct = n.write("?! ... --", "w", "me", Instant(1));
  EXPECT_EQ(countRows(s, "SELECT COUNT(*) FROM note_fts"), 1);
  EXPECT_EQ(countRows(s, "SELECT COUNT(*) FROM note_fts WHERE rowid = ?", {punct}), 0);

  // Re-indexing leaves exactly one row; an edit to text re-indexes.
  EXPECT_TRUE(n.edit(words, std::string("gamma"), std::nullopt, Instant(2)));
  EXPECT_EQ(countRows(s, "SELECT COUNT(*) FROM note_fts WHERE rowid = ?", {words}), 1);
  EXPECT_EQ(countRows(s, "SELECT COUNT(*) FROM note_fts_vocab WHERE term = 'alpha'"), 0);
  EXPECT_EQ(countRows(s, "SELECT doc FROM note_fts_vocab WHERE term = 'gamma'"), 1);

  // writeNote of a deleted note removes its row; delete of a missing id still clears strays.
  s.db().write([&](sql::Connection& c) {
    c.execute("DELETE FROM note WHERE id = ?", {words});
    RecallIndex::writeNote(c, words);
  });
  EXPECT_EQ(countRows(s, "SELECT COUNT(*) FROM note_fts"), 0);
  s.db().write([&](sql::Connection& c) {
    c.execute("INSERT INTO note_fts (rowid, body) VALUES (77, 'stray')");
    c.execute("INSERT INTO fingerprint (note_id, vector, model, written_at) VALUES (77, x'00', 'm', 0)");
  });
  EXPECT_FALSE(n.remove(77));
  EXPECT_EQ(countRows(s, "SELECT COUNT(*) FROM note_fts WHERE rowid = 77"), 0);
  EXPECT_EQ(countRows(s, "SELECT COUNT(*) FROM fingerprint WHERE note_id = 77"), 0);

  // Ids are never reused, even after the highest is deleted and the file reopened.
  auto last = n.write("x", "w", "me", Instant(3));
  EXPECT_TRUE(n.remove(last));
  s.open();
  EXPECT_GT(s.notes->write("y", "w", "me", Instant(4)), last);
}

TEST(EncryptedNotesStore, FingerprintsAreRefusedForStaleText) {
  OpenNotesStore s;
  auto& n = *s.notes;
  auto id = n.write("note", "w", "me", Instant(1));
  auto other = n.write("other", "w", "me", Instant(1));

  auto shortV = unitVector();
  shortV.pop_back();
  EXPECT_FALSE(n.writeFingerprint(id, shortV, "A", Instant(2), std::nullopt));
  auto longV = unitVector();
  longV.push_back(0);
  EXPECT_FALSE(n.writeFingerprint(id, longV, "A", Instant(2), std::nullopt));
  EXPECT_FALSE(n.writeFingerprint(id, unitVector(), "A", Instant(2), Instant(1)));  // never edited
  EXPECT_TRUE(n.writeFingerprint(id, unitVector(), "A", Instant(2), std::nullopt));
  EXPECT_FALSE(n.writeFingerprint(999, unitVector(), "A", Instant(2), std::nullopt));

  auto blob = s.db().read([&](sql::Connection& c) {
    return c.scalar<sql::Blob>("SELECT vector FROM fingerprint WHERE note_id = ?", {id}).value_or(sql::Blob{});
  });
  ASSERT_EQ(blob.size(), 3072u);
  EXPECT_EQ((sql::Blob(blob.begin(), blob.begin() + 4)), (sql::Blob{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_TRUE(std::all_of(blob.begin() + 4, blob.end(), [](std::uint8_t b) { return b == 0; }));

  auto fps = n.fingerprints("A");
  ASSERT_EQ(fps.size(), 1u);
  EXPECT_EQ(fps[0].first, id);
  EXPECT_EQ(fps[0].second, unitVector());
  EXPECT_EQ(n.unfingerprinted("A"), (std::vector<std::int64_t>{other}));

  // An edit drops the vector; a vector of the text before the edit is refused.
  EXPECT_TRUE(n.edit(id, std::nullopt, std::string("why2"), Instant(3)));
  EXPECT_TRUE(n.fingerprints("A").empty());
  EXPECT_FALSE(n.writeFingerprint(id, unitVector(), "A", Instant(4), std::nullopt));
  EXPECT_TRUE(n.writeFingerprint(id, unitVector(), "A", Instant(4), Instant(3)));

  // Another model's vector replaces it.
  EXPECT_TRUE(n.writeFingerprint(id, unitVector(), "B", Instant(5), Instant(3)));
  EXPECT_TRUE(n.fingerprints("A").empty());
  EXPECT_EQ(n.unfingerprinted("A"), (std::vector<std::int64_t>{id, other}));
  EXPECT_EQ(n.unfingerprinted("B"), (std::vector<std::int64_t>{other}));

  // A damaged blob is skipped, yet its note is not owed a vector either.
  s.db().write([&](sql::Connection& c) {
    c.execute("UPDATE fingerprint SET vector = zeroblob(3071) WHERE note_id = ?", {id});
  });
  EXPECT_TRUE(n.fingerprints("B").empty());
  EXPECT_EQ(n.unfingerprinted("B"), (std::vector<std::int64_t>{other}));

  EXPECT_TRUE(n.remove(id));
  EXPECT_EQ(countRows(s, "SELECT COUNT(*) FROM fingerprint"), 0);
}

// The encrypted store counts kinds from one grouped query (a row per kind, path and
// filter text) and matches the scope in the query: the same notes filed in it and in
// the in-memory store give the same counts and key census for every scope, the ones it
// must keep (the scope itself, paths below it, the root, none) and the ones it must
// leave out (a sibling sharing its first letters, its parent, a case variant, a
// trailing slash, a path with SQL's wildcards in it). The paths' counts, tallied from
// a read of every note, are the in-memory store's too.
TEST(EncryptedNotesStore, KindCountsForEveryScopeAndPathCountsAreTheInMemoryStores) {
  OpenNotesStore encrypted;
  InMemoryNotesStore memory;
  const auto t = FilterValue::boolean(true);
  struct Filed {
    const char* kind;
    const char* path;
    NoteFilters filters;
  };
  const std::vector<Filed> filed = {
      {"rule", "/code", {{"a", t}, {"b", t}}},
      {"rule", "/code", {{"a", t}, {"b", t}}},  // the same filter text twice: one group of two
      {"rule", "/code/x", {{"b", t}}},
      {"rule", "/code/x", {{"b", FilterValue::string("other")}}},  // the same key, another value
      {"note", "/code", {{"z", t}}},
      {"note", "/code", {}},
      {"note", "/code", {}},
      {"ticket", "/codex", {{"q", t}}},
      {"note", "/other", {{"b", t}}},
      {"note", "/", {{"r", FilterValue::number(2)}}},
      {"Note", "/Code", {}},
      {"note", "/c%de", {{"w", t}}},
      {"note", "/c_de/y", {}},
  };
  for (const auto& f : filed) {
    encrypted.notes->write("text", "why", "me", f.kind, f.path, f.filters, Instant(1));
    memory.write("text", "why", "me", f.kind, f.path, f.filters, Instant(1));
  }
  struct Scope {
    std::optional<std::string> prefix;
    std::size_t kinds;  // how many kinds it holds, so that an empty answer on both sides fails
  };
  for (const auto& [prefix, kinds] :
       {Scope{std::nullopt, 4}, Scope{"/", 4}, Scope{"/code", 2}, Scope{"/code/x", 1}, Scope{"/codex", 1},
        Scope{"/cod", 0}, Scope{"/code/", 0}, Scope{"/Code", 1}, Scope{"/CODE", 0}, Scope{"/c%de", 1},
        Scope{"/c_de", 1}, Scope{"/c%", 0}, Scope{"/c_", 0}, Scope{"/nothing", 0}}) {
    SCOPED_TRACE(prefix.value_or("(none)"));
    const auto counted = encrypted.notes->kindCounts(prefix);
    EXPECT_EQ(counted, memory.kindCounts(prefix));
    EXPECT_EQ(counted.size(), kinds);
  }
  const auto byPath = [](std::vector<PathCount> counts) {
    std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return counts;
  };
  const auto paths = byPath(encrypted.notes->pathCounts());
  EXPECT_EQ(paths, byPath(memory.pathCounts()));
  EXPECT_EQ(paths.size(), 8u);
  EXPECT_EQ(encrypted.notes->kindCounts(std::string("/code")),
            (std::vector<KindCount>{{"rule", 4, {{"b", 4}, {"a", 2}}}, {"note", 3, {{"z", 1}}}}));
}
