#include "Migrations/Steps/V021_ExemplarEchoRepair.h"

#include <algorithm>
#include <vector>

#include "QuorvanEngine/Distil/ExemplarEcho.h"
#include "QuorvanEngine/Distil/LineLedger.h"
#include "QuorvanSQL/Connection.h"

namespace quorvan::migrations::steps {

using Step = V021_ExemplarEchoRepair;

const char* const V021_ExemplarEchoRepair::sourceChecksum =
    "d283743e0dff6a0f056c263e23fc8750fb76507553d06c541ccf8878e9b0e60d";

namespace {
struct Banked {
  std::string ref, title;
};
struct Read {
  std::int64_t rows = 0;
  std::vector<Banked> echoes;
};

Read banked(sql::Connection& db) {
  Read out;
  db.forEach(
      "SELECT mt.ref AS ref, mt.title AS title, mc.text AS clean FROM mined_title mt "
      "LEFT JOIN moment_clean mc ON mc.rowid = mt.up_to WHERE mt.title IS NOT NULL ORDER BY mt.ref",
      {}, [&](const sql::Row& r) {
        ++out.rows;
        auto title = r.get<std::string>(1);
        const auto clean = r.get<std::optional<std::string>>(2).value_or("");
        if (engine::ExemplarEcho::isRejectedEcho(title, clean)) out.echoes.push_back({r.get<std::string>(0), title});
      });
  return out;
}

std::string n(std::int64_t v) { return std::to_string(v); }
}  // namespace

const Step::BenchTitles& Step::restoredChapterTitles() {
  static const BenchTitles none;
  return none;
}

std::string Step::memberKey(sql::Connection& db, const std::string& chapter) {
  auto names = db.column<std::string>(
      "SELECT COALESCE(mt.title, m.title, '') AS name FROM chapter_moment cm JOIN moment m ON m.id = cm.moment "
      "LEFT JOIN mined_title mt ON mt.ref = 'm:' || m.id WHERE cm.chapter = ?",
      {chapter});
  std::sort(names.begin(), names.end());
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? "\n" : "") + names[i];
  return engine::ContentKey::of(joined);
}

Adoption Step::adopted(sql::Connection& db) {
  const auto read = banked(db);
  if (!read.echoes.empty())
    return Adoption::no(n(static_cast<std::int64_t>(read.echoes.size())) + " banked mined title(s) of " + n(read.rows) +
                        " still echo a prompt exemplar — the cleanup has never run here");
  return Adoption::yes("no banked mined title echoes a prompt exemplar (" + n(read.rows) + " title(s) checked)");
}

Tally Step::apply(sql::Connection& db) { return applyWith(db, restoredChapterTitles()); }
void Step::verify(sql::Connection& db, const Tally& t) { verifyWith(db, t, restoredChapterTitles()); }

Tally Step::applyWith(sql::Connection& db, const BenchTitles& bench) {
  std::int64_t deleted = 0, restored = 0, frozen = 0, reArmed = 0, titled = 0;
  for (const auto& echo : banked(db).echoes) {
    db.execute("DELETE FROM mined_title WHERE ref = ?", {echo.ref});
    ++deleted;
  }
  struct Chapter {
    std::string id, title;
    std::optional<std::string> key;
  };
  std::vector<Chapter> chapters;
  db.forEach("SELECT id, title, title_key FROM chapter WHERE title IS NOT NULL ORDER BY id", {},
             [&](const sql::Row& r) {
               chapters.push_back(
                   {r.get<std::string>(0), r.get<std::string>(1), r.get<std::optional<std::string>>(2)});
             });
  titled = static_cast<std::int64_t>(chapters.size());
  const auto freeze = [&](const std::string& chapter) {
    db.execute("UPDATE chapter SET title_key = ? WHERE id = ?", {memberKey(db, chapter), chapter});
    ++frozen;
  };
  for (const auto& c : chapters) {
    if (const auto saved = bench.find(c.id); saved != bench.end()) {
      if (c.title != saved->second) {
        db.execute("UPDATE chapter SET title = ? WHERE id = ?", {saved->second, c.id});
        ++restored;
      }
      freeze(c.id);
    } else if (!c.key) {
      freeze(c.id);
    } else {
      db.execute("UPDATE chapter SET title_key = NULL WHERE id = ?", {c.id});
      ++reArmed;
    }
  }
  return Tally({{"parrotTitlesDeleted", deleted},
                {"chaptersRestored", restored},
                {"chaptersFrozen", frozen},
                {"chaptersReArmed", reArmed},
                {"titledChapters", titled}});
}

void Step::verifyWith(sql::Connection& db, const Tally& t, const BenchTitles& bench) {
  if (const auto read = banked(db); !read.echoes.empty()) {
    std::string examples;
    for (std::size_t i = 0; i < read.echoes.size() && i < 3; ++i)
      examples += (i ? "; " : "") + read.echoes[i].ref + " → “" + read.echoes[i].title + "”";
    throw VerifyFailure(id, "no banked mined title is a rejected exemplar echo", "still parroting: " + examples);
  }
  for (const auto& [chapter, title] : bench) {
    const auto stored = db.scalar<std::string>("SELECT title FROM chapter WHERE id = ? AND title IS NOT NULL", {chapter});
    if (stored && *stored != title)
      throw VerifyFailure(id, "every bench-saved chapter title is restored",
                          chapter + " reads “" + *stored + "”, the bench saved “" + title + "”");
  }
  std::vector<std::string> drifted;
  db.forEach("SELECT id, title_key FROM chapter WHERE title_key IS NOT NULL ORDER BY id", {}, [&](const sql::Row& r) {
    const auto chapter = r.get<std::string>(0);
    if (r.get<std::string>(1) != memberKey(db, chapter)) drifted.push_back(chapter);
  });
  if (!drifted.empty()) {
    std::string ids;
    for (std::size_t i = 0; i < drifted.size() && i < 3; ++i) ids += (i ? ", " : "") + drifted[i];
    throw VerifyFailure(id, "every frozen chapter's title_key matches its members", "drifted immediately: " + ids);
  }
  const auto titled = t["titledChapters"], frozen = t["chaptersFrozen"], reArmed = t["chaptersReArmed"];
  if (!titled || !frozen || !reArmed)
    throw VerifyFailure(id, "the step counted its work",
                        "the tally is missing one of titledChapters/chaptersFrozen/chaptersReArmed");
  if (*titled != *frozen + *reArmed)
    throw VerifyFailure(id, "every titled chapter was frozen or re-armed",
                        n(*titled) + " titled, but " + n(*frozen) + " frozen + " + n(*reArmed) +
                            " re-armed = " + n(*frozen + *reArmed));
}

}  // namespace quorvan::migrations::steps
