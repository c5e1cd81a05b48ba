#include "Migrations/Steps/V029_ModsRename.h"

#include <algorithm>
#include <string>
#include <vector>

#include "QuorvanEngine/Notes/NoteFilters.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V029_ModsRename;

const char* const V029_ModsRename::sourceChecksum =
    "989b2ea43db986b384f6d10836e054df0bedf813244d9826a7c43bc19ed2d139";

namespace {
using engine::FiltersJSON;
using engine::NoteFilters;

const std::string oldHeading = "# tasks — what this app works on";
const std::string newHeading = "# tasks — what this mod works on";
const std::string rev1 = "<!-- tasks · data.md   ·rev 1· -->";
const std::string rev2 = "<!-- tasks · data.md   ·rev 2· -->";
const std::string oldWhyPrefix = "the ", oldWhySuffix = ", installed verbatim from Quorvan's shipped app library (install_app)";
const std::string newWhySuffix = ", installed verbatim from Quorvan's shipped shelf (mod_install)";

struct NoteRow {
  std::int64_t id = 0;
  std::string text;
  std::optional<std::string> title;
  std::string why;
  NoteFilters filters;
};

bool exists(sql::Connection& db, const char* type, const std::string& name) {
  return db.scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = ? AND name = ?",
                                 {std::string(type), name})
             .value_or(0) > 0;
}
bool tableExists(sql::Connection& db, const std::string& name) { return exists(db, "table", name); }
bool indexExists(sql::Connection& db, const std::string& name) { return exists(db, "index", name); }
// Table names are fixed here, never taken from input.
std::int64_t rowCount(sql::Connection& db, const std::string& table) {
  return db.scalar<std::int64_t>("SELECT COUNT(*) FROM " + table).value_or(0);
}
std::vector<std::string> columns(sql::Connection& db, const std::string& table) {
  return db.column<std::string>("SELECT name FROM pragma_table_info(?)", {table});
}
std::vector<NoteRow> rowsOfKind(sql::Connection& db, const std::string& kind) {
  std::vector<NoteRow> out;
  db.forEach("SELECT id, text, title, why, filters FROM note WHERE kind = ?", {kind}, [&](const sql::Row& r) {
    out.push_back({r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1).value_or(""),
                   r.get<std::optional<std::string>>(2), r.get<std::optional<std::string>>(3).value_or(""),
                   FiltersJSON::decode(r.get<std::optional<std::string>>(4))});
  });
  return out;
}

std::optional<std::string> stringAt(const NoteFilters& f, const std::string& key) {
  const auto it = f.find(key);
  if (it == f.end() || !it->second.stringValue()) return std::nullopt;
  return *it->second.stringValue();
}
std::optional<std::string> slug(const NoteFilters& f) {
  if (auto s = stringAt(f, "app")) return s;
  return stringAt(f, "mod");
}
std::optional<std::string> generatedTitleFile(const NoteFilters& f) {
  const auto file = stringAt(f, "file");
  if (!file) return std::nullopt;
  if (*file == "data" || *file == "behaviour" || *file == "automation") return *file + ".md";
  if (*file == "behavior") {
    const auto name = stringAt(f, "name");
    if (name && !name->empty()) return *name + ".md";
  }
  return std::nullopt;
}
std::optional<std::string> oldTitle(const NoteRow& r, const std::string& s) {
  const auto file = generatedTitleFile(r.filters);
  if (!file) return std::nullopt;
  return s + " app — " + *file;
}
std::optional<std::string> pathInOldWhy(const std::string& why, const std::string& s) {
  const std::string prefix = oldWhyPrefix + s + " app's ";
  if (why.size() <= prefix.size() + oldWhySuffix.size()) return std::nullopt;
  if (why.rfind(prefix, 0) != 0 || why.compare(why.size() - oldWhySuffix.size(), oldWhySuffix.size(), oldWhySuffix) != 0)
    return std::nullopt;
  return why.substr(prefix.size(), why.size() - prefix.size() - oldWhySuffix.size());
}
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}
bool holdsLine(const std::string& text, const std::string& line) {
  for (const auto& l : lines(text))
    if (l == line) return true;
  return false;
}
std::string movingLine(const std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  bool first = true;
  for (const auto& l : lines(text)) {
    out += (first ? "" : "\n") + (l == from ? to : l);
    first = false;
  }
  return out;
}
bool isTasksSpine(const NoteRow& r) { return slug(r.filters) == "tasks" && stringAt(r.filters, "file") == "data"; }
bool carriesOldShippedLine(const NoteRow& r) { return isTasksSpine(r) && holdsLine(r.text, oldHeading); }
bool isDivergedShippedSpine(const NoteRow& r) {
  return isTasksSpine(r) && !holdsLine(r.text, oldHeading) && !holdsLine(r.text, newHeading);
}
std::string n(std::int64_t v) { return std::to_string(v); }
std::string idList(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (auto i : ids) out += (out.empty() ? "m:" : ", m:") + n(i);
  return out;
}
std::string columnList(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& c : names) out += (out.empty() ? "\"" : ", \"") + c + "\"";
  return "[" + out + "]";
}
}  // namespace

Adoption Step::adopted(sql::Connection& db) {
  if (!tableExists(db, "note")) return Adoption::cannotSense("no `note` table — this store has no memory drawer to move");
  if (const auto c = db.scalar<std::int64_t>("SELECT COUNT(*) FROM note WHERE kind = ?", {std::string("app")}).value_or(0);
      c >= 1)
    return Adoption::no(n(c) + " memory row(s) still carry kind `app` — the mod rename has not reached this store, and "
                               "every one of them is invisible to the compiler");
  if (tableExists(db, "app_run"))
    return Adoption::no("the `app_run` ledger is still here (" + n(rowCount(db, "app_run")) +
                        " row(s)) — the table half of the rename has not run");
  for (const auto& r : rowsOfKind(db, "mod")) {
    const auto m = "m:" + n(r.id);
    if (r.filters.contains("app"))
      return Adoption::no(m + " is a `mod` memory still keyed on `filters.app` — the compiler reads `filters.mod` and "
                              "would not find it");
    const auto s = slug(r.filters);
    if (!s) continue;
    if (r.title && oldTitle(r, *s) == *r.title)
      return Adoption::no(m + " still carries the generated title `" + *r.title + "` — the word app is on the card");
    if (pathInOldWhy(r.why, *s))
      return Adoption::no(m + " still carries the old provenance why, which names a tool (`install_app`) that no "
                              "longer exists");
    if (carriesOldShippedLine(r))
      return Adoption::no(m + " is the shipped tasks spine and its own body line still says app");
    if (isTasksSpine(r) && holdsLine(r.text, newHeading) && holdsLine(r.text, rev1))
      return Adoption::no(m + " is the shipped tasks spine, its heading has moved, and its rev line still reads rev 1 — "
                              "the bytes are the shipped rev 2's and the stamp disagrees");
  }
  return Adoption::yes(
      "no memory carries kind `app`, no `mod` row is keyed on `app`, no generated title or why names the old word, the "
      "shipped tasks line is moved, and `app_run` is gone");
}

Tally Step::apply(sql::Connection& db) {
  const auto notesBefore = rowCount(db, "note");
  const auto rows = rowsOfKind(db, "app");
  const bool ledger = tableExists(db, "app_run");
  const auto runsBefore = ledger ? rowCount(db, "app_run") : 0;
  std::int64_t keys = 0, titlesMoved = 0, titlesKept = 0, whysMoved = 0, whysKept = 0, lineMoved = 0, revMoved = 0,
               revKept = 0, diverged = 0, reindexed = 0, slugless = 0;
  std::vector<std::int64_t> divergedAt;
  for (auto r : rows) {
    if (auto it = r.filters.find("app"); it != r.filters.end()) {
      auto value = it->second;
      r.filters.erase(it);
      r.filters.insert_or_assign("mod", std::move(value));
      ++keys;
    }
    bool rewritten = false;
    if (const auto s = slug(r.filters); !s) {
      ++slugless;
    } else {
      if (r.title) {
        if (const auto file = generatedTitleFile(r.filters); file && *r.title == *s + " app — " + *file) {
          r.title = *s + " mod — " + *file;
          ++titlesMoved;
        } else {
          ++titlesKept;
        }
      }
      if (const auto path = pathInOldWhy(r.why, *s)) {
        r.why = "the " + *s + " mod's " + *path + newWhySuffix;
        ++whysMoved;
      } else {
        ++whysKept;
      }
      if (carriesOldShippedLine(r)) {
        r.text = movingLine(r.text, oldHeading, newHeading);
        ++lineMoved;
        if (holdsLine(r.text, rev1)) {
          r.text = movingLine(r.text, rev1, rev2);
          ++revMoved;
        } else {
          ++revKept;
        }
        rewritten = true;
      } else if (isDivergedShippedSpine(r)) {
        ++diverged;
        divergedAt.push_back(r.id);
      }
    }
    db.execute("UPDATE note SET kind = ?, filters = ?, title = ?, why = ?, text = ?\nWHERE id = ? AND kind = ?",
               {std::string("mod"),
                r.filters.empty() ? std::optional<std::string>() : std::optional<std::string>(FiltersJSON::encode(r.filters)),
                r.title, r.why, r.text, r.id, std::string("app")});
    if (rewritten) {
      store::RecallIndex::writeNote(db, r.id);
      ++reindexed;
    }
  }
  std::int64_t tableRenamed = 0, columnRenamed = 0, indexRemade = 0, stubRemoved = 0;
  if (ledger) {
    if (tableExists(db, "mod_run")) {
      if (const auto held = rowCount(db, "mod_run"); held != 0)
        throw VerifyFailure(id, "one ledger, not two",
                            "`mod_run` already holds " + n(held) + " row(s) beside " + n(runsBefore) +
                                " row(s) in `app_run`. Two populated run ledgers cannot be merged by this step; nothing "
                                "was written.");
      db.execute("DROP TABLE mod_run");
      stubRemoved = 1;
    }
    db.execute("ALTER TABLE app_run RENAME TO mod_run");
    tableRenamed = 1;
    const auto cols = columns(db, "mod_run");
    if (std::find(cols.begin(), cols.end(), "app") != cols.end()) {
      db.execute("ALTER TABLE mod_run RENAME COLUMN app TO mod");
      columnRenamed = 1;
    }
  }
  if (indexExists(db, "app_run_app")) {
    db.execute("DROP INDEX app_run_app");
    indexRemade = 1;
  }
  if (tableExists(db, "mod_run") && !indexExists(db, "mod_run_mod")) {
    db.execute("CREATE INDEX mod_run_mod ON mod_run(mod, started_at)");
    indexRemade = 1;
  }
  Tally t({{"notesBefore", notesBefore},
           {"kindMoved", static_cast<std::int64_t>(rows.size())},
           {"keysMoved", keys},
           {"titlesMoved", titlesMoved},
           {"titlesKept", titlesKept},
           {"whysMoved", whysMoved},
           {"whysKept", whysKept},
           {"shippedLineMoved", lineMoved},
           {"revMoved", revMoved},
           {"revKept", revKept},
           {"shippedLineDiverged", diverged}});
  for (auto at : divergedAt) t.count("shippedLineDivergedAt.m" + n(at), 1);
  t.count("reindexed", reindexed);
  t.count("slugless", slugless);
  t.count("runsBefore", runsBefore);
  t.count("tableRenamed", tableRenamed);
  t.count("columnRenamed", columnRenamed);
  t.count("indexRemade", indexRemade);
  t.count("emptyStubRemoved", stubRemoved);
  return t;
}

void Step::verify(sql::Connection& db, const Tally& t) {
  const auto notesBefore = t["notesBefore"], kindMoved = t["kindMoved"], keysMoved = t["keysMoved"],
             titlesMoved = t["titlesMoved"], whysMoved = t["whysMoved"], lineMoved = t["shippedLineMoved"],
             reindexed = t["reindexed"], runsBefore = t["runsBefore"];
  if (!notesBefore || !kindMoved || !keysMoved || !titlesMoved || !whysMoved || !lineMoved || !reindexed || !runsBefore)
    throw VerifyFailure(id, "the step counted its work", "the tally is missing one of its numbers");
  if (const auto c = rowCount(db, "note"); c != *notesBefore)
    throw VerifyFailure(id, "no memory was added or deleted",
                        "the drawer held " + n(*notesBefore) + " row(s) and now holds " + n(c));
  const auto ofKind = [&](const char* kind) {
    return db.scalar<std::int64_t>("SELECT COUNT(*) FROM note WHERE kind = ?", {std::string(kind)}).value_or(-1);
  };
  if (const auto c = ofKind("app"); c != 0)
    throw VerifyFailure(id, "no memory is left on the old kind", n(c) + " row(s) still carry kind `app` after the step ran");
  if (const auto c = ofKind("mod"); c < *kindMoved)
    throw VerifyFailure(id, "the rows that moved are the rows the step moved",
                        "the step moved " + n(*kindMoved) + " row(s) onto `mod` and the store holds only " + n(c));
  std::int64_t keyedOnApp = 0, slugged = 0;
  std::vector<std::int64_t> titles, whys, heads, revs;
  for (const auto& r : rowsOfKind(db, "mod")) {
    if (r.filters.contains("app")) ++keyedOnApp;
    const auto s = slug(r.filters);
    if (!s) continue;
    ++slugged;
    if (r.title && oldTitle(r, *s) == *r.title) titles.push_back(r.id);
    if (pathInOldWhy(r.why, *s)) whys.push_back(r.id);
    if (carriesOldShippedLine(r)) heads.push_back(r.id);
    if (isTasksSpine(r) && holdsLine(r.text, newHeading) && holdsLine(r.text, rev1)) revs.push_back(r.id);
  }
  if (keyedOnApp) throw VerifyFailure(id, "no `mod` memory is keyed on `filters.app`", n(keyedOnApp) + " row(s) would be invisible to the compiler");
  if (*keysMoved > *kindMoved || *keysMoved > slugged)
    throw VerifyFailure(id, "every key the step moved is on a row the step moved",
                        "the step moved " + n(*keysMoved) + " key(s) across " + n(*kindMoved) + " row(s), and " +
                            n(slugged) + " `mod` row(s) claim a slug at all");
  if (!titles.empty())
    throw VerifyFailure(id, "no generated title still names the old word",
                        idList(titles) + " still read `<slug> app — …` after the step moved " + n(*titlesMoved));
  if (!whys.empty())
    throw VerifyFailure(id, "no provenance why still names install_app",
                        idList(whys) + " still carry the old sentence after the step moved " + n(*whysMoved));
  if (!heads.empty())
    throw VerifyFailure(id, "the shipped tasks spine no longer says app",
                        idList(heads) + " still carry `" + oldHeading + "` after the step moved " + n(*lineMoved));
  if (!revs.empty())
    throw VerifyFailure(id, "the shipped tasks spine's rev line moved with its heading",
                        idList(revs) + " carry the moved heading under `" + rev1 + "` after the step moved " +
                            n(t["revMoved"].value_or(-1)));
  if (*lineMoved != *reindexed)
    throw VerifyFailure(id, "the index was rewritten for exactly the rows whose text changed",
                        n(*lineMoved) + " row(s) had their text rewritten and " + n(*reindexed) + " were re-indexed");
  for (auto noteId : db.column<std::int64_t>("SELECT id FROM note WHERE kind = ? AND text LIKE ?",
                                              {std::string("mod"), "%" + newHeading + "%"}))
    if (db.scalar<std::int64_t>("SELECT COUNT(*) FROM note_fts WHERE rowid = ?", {noteId}).value_or(-1) <= 0)
      throw VerifyFailure(id, "every rewritten memory is still findable",
                          "m:" + n(noteId) + " carries the new line and has no row in `note_fts`");
  if (tableExists(db, "app_run"))
    throw VerifyFailure(id, "`app_run` is gone", "the old ledger table is still standing after the step ran");
  const bool ledger = tableExists(db, "mod_run");
  if (*runsBefore > 0 || ledger) {
    if (!ledger) throw VerifyFailure(id, "`mod_run` exists", "the ledger table is not there after the step ran");
    const auto cols = columns(db, "mod_run");
    if (std::find(cols.begin(), cols.end(), "mod") == cols.end())
      throw VerifyFailure(id, "`mod_run` has its `mod` column", "the columns are " + columnList(cols));
    if (std::find(cols.begin(), cols.end(), "app") != cols.end())
      throw VerifyFailure(id, "`mod_run` has no `app` column left", "the columns are " + columnList(cols));
    if (t["tableRenamed"] == 1)
      if (const auto c = rowCount(db, "mod_run"); c != *runsBefore)
        throw VerifyFailure(id, "every banked run came across",
                            "`app_run` held " + n(*runsBefore) + " row(s) and `mod_run` holds " + n(c));
  }
  if (indexExists(db, "app_run_app"))
    throw VerifyFailure(id, "`app_run_app` is gone",
                        "the old index survived the table rename and would be maintained beside the new one");
  if (ledger && !indexExists(db, "mod_run_mod"))
    throw VerifyFailure(id, "`mod_run_mod` exists", "the ledger's lookup index is missing, so every board read is a table scan");
}

}  // namespace quorvan::migrations::steps
