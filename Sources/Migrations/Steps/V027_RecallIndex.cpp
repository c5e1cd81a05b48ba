#include "Migrations/Steps/V027_RecallIndex.h"

#include <vector>

#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V027_RecallIndex;

const char* const V027_RecallIndex::sourceChecksum =
    "a5d83ce28a5d7e8d0fa901fbebc60a009d2b16026a716753fd4e0b1d7530985f";

namespace {
using engine::KeywordCorpus;
using engine::RecallTier;
using store::RecallIndex;

// Fixed names, never taken from input.
const char* const termTables[] = {"term_post", "term_seg",    "term_stat", "term_tomb",   "term_dfadj",
                                  "term_docmap", "term_base", "term_append", "term_gen", "term_meta"};
const RecallTier tiers[] = {RecallTier::slice, RecallTier::title, RecallTier::note};
// Rows are read a page at a time, so no read statement stays open across the writes.
constexpr std::int64_t page = 2000;
constexpr std::int64_t stride = RecallIndex::slicesPerMoment;

bool tableExists(sql::Connection& db, const std::string& name) {
  return db.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = ?", {name}).value_or(0) > 0;
}
std::int64_t count(sql::Connection& db, const std::string& q, const sql::Arguments& args = {}) {
  return db.scalar<std::int64_t>(q, args).value_or(-1);
}
std::vector<std::int64_t> probeMoments(sql::Connection& db, std::int64_t limit) {
  return db.column<std::int64_t>("SELECT DISTINCT ref FROM moment_slice ORDER BY ref DESC LIMIT ?", {limit});
}
std::string quoted(const std::string& name) { return "\"" + name + "\""; }
std::string n(std::int64_t v) { return std::to_string(v); }

// The moment's text split into lines, and whether it came from the clean table (whose
// slice bounds count from one).
std::optional<std::pair<std::vector<std::string>, bool>> momentLines(sql::Connection& db, std::int64_t moment) {
  bool clean = true;
  auto text = db.scalar<std::string>("SELECT text FROM moment_clean WHERE id = ?", {moment});
  if (!text) {
    clean = false;
    text = db.scalar<std::string>("SELECT text FROM moment_text WHERE rowid = ?", {moment});
  }
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const auto end = text->find('\n', start);
    lines.push_back(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::make_pair(std::move(lines), clean);
}
}  // namespace

std::optional<std::string> Step::mismatch(sql::Connection& db, std::int64_t moment) {
  const auto row = RecallIndex::indexRow(db, moment);
  if (!row) return std::nullopt;
  std::int64_t expected = 0;
  for (const auto& s : row->slices)
    if (!RecallIndex::body(s.text).empty()) ++expected;
  const auto held = count(db, "SELECT count(*) FROM slice_fts WHERE rowid BETWEEN ? AND ?",
                          {moment * stride, moment * stride + stride - 1});
  if (held != expected)
    return "moment " + n(moment) + " contributes " + n(expected) + " slice document(s) and the index holds " + n(held);
  const bool titled = !RecallIndex::body(row->title).empty();
  const auto titles = count(db, "SELECT count(*) FROM title_fts WHERE rowid = ?", {moment});
  if ((titled && titles == 1) || (!titled && titles == 0)) return std::nullopt;
  return "moment " + n(moment) + " has " + (titled ? "an" : "no") + " effective title and the index holds " + n(titles) +
         " title document(s)";
}

Adoption Step::adopted(sql::Connection& db) {
  if (!tableExists(db, "moment")) return Adoption::cannotSense("no `moment` table — this store has no capture drawer to index");
  for (const char* t : termTables)
    if (tableExists(db, t))
      return Adoption::no(std::string("`") + t + "` is still here — the home-grown scoring index has not been dropped");
  for (auto tier : tiers)
    if (const auto table = RecallIndex::table(tier); !tableExists(db, table))
      return Adoption::no("`" + table + "` does not exist — recall has never been indexed here");
  if (tableExists(db, "moment_slice"))
    for (auto moment : probeMoments(db, 200))
      if (auto differs = mismatch(db, moment)) return Adoption::no(*differs + " — the fill has not covered this store");
  if (tableExists(db, "note")) {
    const auto texts = count(db, "SELECT count(*) FROM note WHERE trim(text) <> ''");
    if (texts > 0 && count(db, "SELECT count(*) FROM note_fts") == 0)
      return Adoption::no("the drawer holds " + n(texts) + " memory text(s) and `note_fts` is empty");
  }
  return Adoption::yes("the three FTS5 tiers are filled and the ten term_* tables are gone");
}

Tally Step::apply(sql::Connection& db) {
  RecallIndex::createTables(db);
  for (auto tier : tiers) db.execute("DELETE FROM " + RecallIndex::table(tier));
  std::int64_t moments = 0, geometry = 0, titleRows = 0, sliceRows = 0, skipped = 0, noteRows = 0, dropped = 0,
               unreadableBounds = 0;

  for (std::int64_t after = -1;;) {
    struct Titled {
      std::int64_t id;
      std::optional<std::string> raw, mined;
    };
    std::vector<Titled> rows;
    db.forEach(
        "SELECT m.id AS id, m.title AS raw, mt.title AS mined\nFROM moment m LEFT JOIN mined_title mt ON mt.ref = 'm:' "
        "|| m.id WHERE m.id > ? ORDER BY m.id LIMIT ?",
        {after, page}, [&](const sql::Row& r) {
          rows.push_back({r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1),
                          r.get<std::optional<std::string>>(2)});
        });
    if (rows.empty()) break;
    for (const auto& r : rows) {
      ++moments;
      const auto body = RecallIndex::body(KeywordCorpus::effectiveTitle(r.mined, r.raw));
      if (body.empty()) continue;
      db.execute("INSERT INTO title_fts (rowid, body) VALUES (?, ?)", {r.id, body});
      ++titleRows;
    }
    after = rows.back().id;
  }

  for (std::int64_t after = -1;;) {
    const auto refs = db.column<std::int64_t>(
        "SELECT DISTINCT ref FROM moment_slice WHERE ref > ? ORDER BY ref LIMIT ?", {after, page});
    if (refs.empty()) break;
    for (const auto ref : refs) {
      ++geometry;
      const auto text = momentLines(db, ref);
      if (!text) continue;
      const auto& [lines, clean] = *text;
      std::vector<std::pair<std::int64_t, std::int64_t>> bounds;
      // A bound an old build left as a word names no lines: that slice is left out (as
      // the daemon's index leaves it out), counted, and the rest of the store indexed.
      db.forEach("SELECT lo, hi FROM moment_slice WHERE ref = ? ORDER BY slice", {ref}, [&](const sql::Row& r) {
        const auto lo = RecallIndex::sliceBound(r.value(0)), hi = RecallIndex::sliceBound(r.value(1));
        if (lo && hi) bounds.emplace_back(*lo, *hi);
        else ++unreadableBounds;
      });
      std::int64_t k = 0;
      for (auto [lo, hi] : bounds) {
        if (clean) --lo, --hi;
        const auto slice = KeywordCorpus::sliceText(lines, lo, hi);
        if (slice.empty()) continue;
        const auto position = k++;
        if (position > stride - 1) {
          ++skipped;
          continue;
        }
        const auto body = RecallIndex::body(slice);
        if (body.empty()) continue;
        db.execute("INSERT INTO slice_fts (rowid, body) VALUES (?, ?)", {ref * stride + position, body});
        ++sliceRows;
      }
    }
    after = refs.back();
  }

  if (tableExists(db, "note"))
    for (std::int64_t after = -1;;) {
      std::vector<std::pair<std::int64_t, std::string>> notes;
      db.forEach("SELECT id, text FROM note WHERE id > ? ORDER BY id LIMIT ?", {after, page}, [&](const sql::Row& r) {
        notes.emplace_back(r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1).value_or(""));
      });
      if (notes.empty()) break;
      for (const auto& [noteId, text] : notes) {
        const auto body = RecallIndex::body(text);
        if (body.empty()) continue;
        db.execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {noteId, body});
        ++noteRows;
      }
      after = notes.back().first;
    }

  for (const char* t : termTables)
    if (tableExists(db, t)) {
      db.execute("DROP TABLE " + quoted(t));
      ++dropped;
    }
  return Tally({{"momentsSeen", moments},
                {"momentsWithGeometry", geometry},
                {"titleRows", titleRows},
                {"sliceRows", sliceRows},
                {"sliceRangeSkipped", skipped},
                {"sliceBoundsUnreadable", unreadableBounds},
                {"noteRows", noteRows},
                {"termTablesDropped", dropped}});
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto titleRows = t["titleRows"], sliceRows = t["sliceRows"], noteRows = t["noteRows"],
             skipped = t["sliceRangeSkipped"];
  if (!titleRows || !sliceRows || !noteRows || !skipped)
    throw VerifyFailure(id, "the step counted its work", "the tally is missing one of its numbers");
  for (auto tier : tiers)
    if (const auto table = RecallIndex::table(tier); !tableExists(db, table))
      throw VerifyFailure(id, "the three FTS5 tiers exist", "`" + table + "` is absent after the step ran");
  for (const char* term : termTables)
    if (tableExists(db, term))
      throw VerifyFailure(id, "the term_* tables are dropped", std::string("`") + term + "` survived the step");
  const std::pair<const char*, std::int64_t> written[] = {
      {"title_fts", *titleRows}, {"slice_fts", *sliceRows}, {"note_fts", *noteRows}};
  for (const auto& [table, wrote] : written)
    if (const auto held = count(db, std::string("SELECT count(*) FROM ") + table); held != wrote)
      throw VerifyFailure(id, "every document counted was written",
                          "the step wrote " + n(wrote) + " row(s) into `" + table + "` and it holds " + n(held));
  if (const auto c = count(db, "SELECT count(*) FROM slice_fts WHERE (rowid / " + n(stride) +
                                   ") NOT IN (SELECT id FROM moment)"))
    throw VerifyFailure(id, "every slice document belongs to a moment that exists",
                        n(c) + " slice document(s) are filed under an id no moment carries");
  if (const auto c = count(db, "SELECT count(*) FROM title_fts WHERE rowid NOT IN (SELECT id FROM moment)"))
    throw VerifyFailure(id, "every title document belongs to a moment that exists",
                        n(c) + " title document(s) are filed under an id no moment carries");
  if (*skipped != 0)
    throw VerifyFailure(id, "no slice was dropped for want of rowid room",
                        n(*skipped) + " slice(s) sat past the " + n(stride) + "-rowid stride and were not indexed");
  if (tableExists(db, "moment_slice"))
    for (auto moment : probeMoments(db, 2000))
      if (auto differs = mismatch(db, moment))
        throw VerifyFailure(id, "a re-derived moment matches the index", *differs);
}

}  // namespace quorvan::migrations::steps
