// Chapters: the distiller's runs of moments with their members, links, subjects and
// titles. Sealed chapters are frozen (their dwell too); every reconcile replaces all
// unsealed ones. Each operation is one transaction of the truth database.
#include <algorithm>
#include <map>
#include <string>

#include "QuorvanFoundations/Json.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"
#include "QuorvanEngineStore/internal/TimelineSupport.h"

namespace quorvan::store {

using engine::DistChapter;
using engine::Instant;
using sql::Connection;
using sql::Row;

namespace {

constexpr const char* kMemberDwellSQL =
    "SELECT COALESCE(SUM(m.dwell_attended), 0) FROM chapter_moment cm JOIN moment m ON m.id = cm.moment "
    "WHERE cm.chapter = ?";

engine::ChapterKind chapterKind(const std::string& word) {
  if (word == "work") return engine::ChapterKind::work;
  if (word == "meeting") return engine::ChapterKind::meeting;
  throw sql::RowDecodingError("chapter.kind holds an unknown word: " + word);
}

// One `chapter` row read back without its members and links, in the caller's read.
DistChapter readChapterHead(Connection& c, const Row& r) {
  DistChapter ch;
  ch.id = r.get<std::string>("id");
  if (r.get<std::string>("title_state") == "titled") {
    ch.titleState = engine::TitleState::titled(r.get<std::optional<std::string>>("title").value_or(""));
  } else {
    ch.titleState = engine::TitleState::pending();
  }
  if (auto d = r.get<std::optional<std::int64_t>>("dwell")) {
    ch.dwell = *d;
  } else {
    ch.dwell = c.scalar<std::int64_t>(kMemberDwellSQL, {ch.id}).value_or(0);
  }
  ch.kind = chapterKind(r.get<std::string>("kind"));
  ch.start = Instant(r.get<double>("start"));
  ch.end = Instant(r.get<double>("end"));
  ch.sealed = r.get<std::int64_t>("sealed") != 0;
  return ch;
}

// One whole `chapter` row read back with its members and links, in the caller's read.
DistChapter readChapter(Connection& c, const Row& r) {
  DistChapter ch = readChapterHead(c, r);
  ch.momentIDs = c.column<std::int64_t>("SELECT moment FROM chapter_moment WHERE chapter = ? ORDER BY moment", {ch.id});
  ch.links = c.column<std::string>("SELECT entity FROM chapter_link WHERE chapter = ? ORDER BY entity", {ch.id});
  return ch;
}

std::vector<DistChapter> readChapters(Connection& c, const std::string& sql, const sql::Arguments& args) {
  std::vector<DistChapter> out;
  StoreColumns::eachReadable(c, "chapter", sql, args, [&](const Row& r) { out.push_back(readChapter(c, r)); });
  return out;
}

}  // namespace

void EncryptedDataStore::reconcileChapters(const std::vector<DistChapter>& chapters) {
  db().write([&](Connection& c) {
    for (const auto& id : c.column<std::string>("SELECT id FROM chapter WHERE sealed = 0")) {
      c.execute("DELETE FROM chapter_moment WHERE chapter = ?", {id});
    }
    c.execute("DELETE FROM chapter WHERE sealed = 0");
    for (const auto& ch : chapters) {
      const std::string* title = ch.titleState.title();
      c.execute(
          "INSERT INTO chapter (id, kind, start, end, sealed, title, title_state) VALUES (?, ?, ?, ?, ?, ?, ?)",
          {ch.id, ch.kind == engine::ChapterKind::meeting ? "meeting" : "work", ch.start.seconds, ch.end.seconds,
           ch.sealed, title ? sql::Value(*title) : sql::Value(), title ? "titled" : "pending"});
      for (auto m : ch.momentIDs) {
        c.execute("INSERT INTO chapter_moment (chapter, moment) VALUES (?, ?)", {ch.id, m});
      }
      if (ch.sealed) {
        auto dwell = c.scalar<std::int64_t>(kMemberDwellSQL, {ch.id}).value_or(0);
        c.execute("UPDATE chapter SET dwell = ? WHERE id = ?", {dwell, ch.id});
      }
      for (const auto& link : ch.links) {
        c.execute("INSERT OR IGNORE INTO chapter_link (chapter, entity, start) VALUES (?, ?, ?)",
                  {ch.id, link, ch.start.seconds});
      }
      // Links kept from an earlier chapter of this id follow its start as it is now.
      c.execute("UPDATE chapter_link SET start = ? WHERE chapter = ?", {ch.start.seconds, ch.id});
    }
  });
}

void EncryptedDataStore::putChapterSubjects(const std::string& chapter,
                                            const std::vector<engine::ChapterSubject>& subjects) {
  db().write([&](Connection& c) {
    c.execute("DELETE FROM chapter_subject WHERE chapter = ?", {chapter});
    for (const auto& s : subjects) {
      c.execute("INSERT INTO chapter_subject (chapter, subject, dwell) VALUES (?, ?, ?)", {chapter, s.subject, s.dwell});
    }
  });
}

void EncryptedDataStore::attachChapterLink(const std::string& chapter, const std::string& ref) {
  db().write([&](Connection& c) {
    c.execute(
        "INSERT OR IGNORE INTO chapter_link (chapter, entity, start) VALUES (?1, ?2, (SELECT start FROM chapter WHERE "
        "id = ?1))",
        {chapter, ref});
  });
}

void EncryptedDataStore::titleChapter(const std::string& chapter, const std::string& title) {
  db().write([&](Connection& c) {
    c.execute("UPDATE chapter SET title = ?, title_state = 'titled' WHERE id = ?", {title, chapter});
  });
}

void EncryptedDataStore::titleChapter(const std::string& chapter, const std::string& title, const std::string& key) {
  db().write([&](Connection& c) {
    c.execute("UPDATE chapter SET title = ?, title_state = 'titled', title_key = ? WHERE id = ?",
              {title, key, chapter});
  });
}

std::map<std::string, std::string> EncryptedDataStore::chapterTitleKeys() {
  return db().read([&](Connection& c) {
    std::map<std::string, std::string> out;
    StoreColumns::eachReadable(c, "chapter", "SELECT id, title_key FROM chapter WHERE title_state = 'titled' AND title_key IS NOT NULL", {},
              [&](const Row& r) { out[r.get<std::string>("id")] = r.get<std::string>("title_key"); });
    return out;
  });
}

std::vector<engine::MemberName> EncryptedDataStore::chapterMemberNames(const std::string& chapter) {
  return db().read([&](Connection& c) {
    std::vector<engine::MemberName> out;
    StoreColumns::eachReadable(c, "moment",
        "SELECT m.id AS id, COALESCE(mt.title, m.title) AS name, m.app AS app, m.dwell_attended AS dwell "
        "FROM chapter_moment cm JOIN moment m ON m.id = cm.moment LEFT JOIN mined_title mt ON mt.ref = 'm:' || m.id "
        "WHERE cm.chapter = ? ORDER BY m.dwell_attended DESC, m.id",
        {chapter}, [&](const Row& r) {
          out.push_back({r.get<std::string>("name"), r.get<std::string>("app"), r.get<std::int64_t>("dwell")});
        });
    return out;
  });
}

std::vector<engine::ChapterMoment> EncryptedDataStore::chapterMoments(const std::string& chapter) {
  return db().read([&](Connection& c) {
    std::vector<engine::ChapterMoment> out;
    StoreColumns::eachReadable(c, "moment",
        "SELECT m.id AS id, COALESCE(mt.title, m.title) AS title, m.dwell_attended AS dwell, m.at AS at "
        "FROM chapter_moment cm JOIN moment m ON m.id = cm.moment LEFT JOIN mined_title mt ON mt.ref = 'm:' || m.id "
        "WHERE cm.chapter = ? ORDER BY m.dwell_attended DESC, m.id",
        {chapter}, [&](const Row& r) {
          out.push_back({r.get<std::int64_t>("id"), r.get<std::string>("title"), r.get<std::int64_t>("dwell"),
                         Instant(r.get<double>("at"))});
        });
    return out;
  });
}

std::optional<DistChapter> EncryptedDataStore::chapter(const std::string& id) {
  return db().read([&](Connection& c) -> std::optional<DistChapter> {
    auto row = c.queryOne("SELECT * FROM chapter WHERE id = ?", {id});
    std::optional<DistChapter> out;
    if (row) StoreColumns::eachRow("chapter", *row, [&](const Row& r) { out = readChapter(c, r); });
    return out;
  });
}

std::vector<DistChapter> EncryptedDataStore::chapters() {
  // Every chapter: the members and the links of all of them in one pass each, not two
  // statements a chapter (the titling chore reads this list on every run).
  return db().read([&](Connection& c) {
    std::vector<DistChapter> out;
    std::map<std::string, std::size_t> index;
    StoreColumns::eachReadable(c, "chapter", "SELECT * FROM chapter ORDER BY start, id", {}, [&](const Row& r) {
      out.push_back(readChapterHead(c, r));
      index.emplace(out.back().id, out.size() - 1);
    });
    const auto gather = [&](const char* sql, auto into) {
      std::string current;
      DistChapter* chapter = nullptr;
      c.forEach(sql, {}, [&](const Row& r) {
        auto id = r.get<std::string>(0);
        if (!chapter || id != current) {
          const auto it = index.find(id);
          chapter = it == index.end() ? nullptr : &out[it->second];
          current = std::move(id);
          if (!chapter) return;
        }
        into(*chapter, r);
      });
    };
    // Read in the tables' own order (a plain scan, no index walk with a row lookup per
    // member) and put in order here, as the one-chapter read gives them.
    gather("SELECT chapter, moment FROM chapter_moment",
           [](DistChapter& ch, const Row& r) { ch.momentIDs.push_back(r.get<std::int64_t>(1)); });
    gather("SELECT chapter, entity FROM chapter_link",
           [](DistChapter& ch, const Row& r) { ch.links.push_back(r.get<std::string>(1)); });
    for (auto& ch : out) {
      std::sort(ch.momentIDs.begin(), ch.momentIDs.end());
      std::sort(ch.links.begin(), ch.links.end());
    }
    return out;
  });
}

std::vector<DistChapter> EncryptedDataStore::untitledSealedChapters() {
  // Heads only: the titling chore reads this on every run, and it needs neither the
  // members nor the links of the chapters it will not title.
  return db().read([&](Connection& c) {
    std::vector<DistChapter> out;
    StoreColumns::eachReadable(c, "chapter", "SELECT * FROM chapter WHERE sealed = 1 AND title_state <> 'titled' ORDER BY start, id",
                               {}, [&](const Row& r) { out.push_back(readChapterHead(c, r)); });
    return out;
  });
}

std::vector<engine::ChapterTitleRecheck> EncryptedDataStore::chapterTitleRechecks() {
  // The list the store keeps marked (see the schema's chapter_title_recheck), not every
  // titled chapter's members.
  return db().read([&](Connection& c) {
    std::vector<engine::ChapterTitleRecheck> out;
    StoreColumns::eachReadable(c, "chapter",
                               "SELECT c.*, r.mark AS recheck_mark FROM chapter_title_recheck r "
                               "JOIN chapter c ON c.id = r.chapter WHERE c.title_state = 'titled' ORDER BY c.start, c.id",
                               {}, [&](const Row& r) {
                                 out.push_back({readChapterHead(c, r), r.get<std::optional<std::string>>("title_key"),
                                                r.get<std::int64_t>("recheck_mark")});
                               });
    return out;
  });
}

void EncryptedDataStore::settleChapterTitleRecheck(const std::string& chapter, std::int64_t mark) {
  db().write([&](Connection& c) {
    c.execute("DELETE FROM chapter_title_recheck WHERE chapter = ? AND mark = ?", {chapter, mark});
  });
}

std::vector<engine::ChapterSubject> EncryptedDataStore::chapterSubjects(const std::string& chapter) {
  return db().read([&](Connection& c) {
    std::vector<engine::ChapterSubject> out;
    StoreColumns::eachReadable(c, "chapter_subject", "SELECT subject, dwell FROM chapter_subject WHERE chapter = ? ORDER BY dwell DESC, subject", {chapter},
              [&](const Row& r) { out.push_back({r.get<std::string>("subject"), r.get<std::int64_t>("dwell")}); });
    return out;
  });
}

std::int64_t EncryptedDataStore::chapterDwell(const std::string& subject) {
  return db().read([&](Connection& c) {
    return c.scalar<std::int64_t>("SELECT COALESCE(SUM(dwell), 0) FROM chapter_subject WHERE subject = ?", {subject})
        .value_or(0);
  });
}

std::vector<DistChapter> EncryptedDataStore::chaptersInSpan(Instant from, Instant to) {
  return db().read([&](Connection& c) {
    return readChapters(c, "SELECT * FROM chapter WHERE start BETWEEN ? AND ? ORDER BY start, id",
                        {from.seconds, to.seconds});
  });
}

std::optional<std::string> EncryptedDataStore::chapterTitleOf(std::int64_t id) {
  return db().read([&](Connection& c) {
    return c.scalar<std::string>(
        "SELECT c.title FROM chapter c JOIN chapter_moment cm ON cm.chapter = c.id "
        "WHERE cm.moment = ? AND c.title IS NOT NULL LIMIT 1",
        {id});
  });
}

std::vector<DistChapter> EncryptedDataStore::chaptersLinking(const std::string& ref, std::int64_t cap) {
  return db().read([&](Connection& c) {
    return readChapters(c,
                        "SELECT c.* FROM chapter_link l JOIN chapter c ON c.id = l.chapter WHERE l.entity = ? "
                        "ORDER BY l.start DESC, l.chapter LIMIT ?",
                        {ref, cap});
  });
}

}  // namespace quorvan::store
