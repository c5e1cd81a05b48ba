// Learned caches: mined titles and the title-mining worklist, folder repositories,
// ticket trackers, entity aliases, the user's own identifiers and names, and the
// never-track list.
#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanFoundations/Instance.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"
#include "QuorvanFoundations/Concat.h"

namespace quorvan::store {

using sql::Connection;
using sql::Row;

namespace {

// The LIKE pattern of the pseudo bundle ids of agent-transcript moments.
std::string pseudoBundleLike() { return text::concat({engine::Instance::bundlePrefix, ".transcript.%"}); }

// A moment ref "m:<decimal id>", or absent for any other ref.
std::optional<std::int64_t> momentOfRef(const std::string& ref) {
  if (ref.rfind("m:", 0) != 0) return std::nullopt;
  return engine::parseDecimalInt64(std::string_view(ref).substr(2));
}

struct Eligibility {
  std::string text;
  sql::Arguments args;
};

// Closed, with text, and either dwelt on long enough, a delegate app's or an agent
// transcript's; and never mined within seven days of the newest moment, or re-armed.
Eligibility minerEligibleSQL(std::int64_t floor, const engine::DelegateList& delegates) {
  Eligibility e;
  e.args.emplace_back(floor);
  std::vector<std::string> parts;
  auto inList = [&](const char* column, const std::set<std::string>& values) {
    std::string part = std::string(column) + " IN (";
    bool first = true;
    for (const auto& v : values) {
      part += first ? "?" : ",?";
      first = false;
      e.args.emplace_back(v);
    }
    parts.push_back(part + ")");
  };
  if (!delegates.byBundle.empty()) inList("m.bundle_id", delegates.byBundle);
  if (!delegates.byName.empty()) inList("LOWER(m.app)", delegates.byName);
  std::string d = parts.empty() ? "0" : parts[0];
  if (parts.size() > 1) d += " OR " + parts[1];
  e.args.emplace_back(pseudoBundleLike());
  e.text = "(m.dwell_attended >= ? OR " + d +
           " OR m.bundle_id LIKE ?) AND m.focus_state <> 'live'\n"
           "AND EXISTS (SELECT 1 FROM moment_text WHERE rowid = m.id)\n"
           "AND ( ( m.at >= (SELECT COALESCE(MAX(at), 0) FROM moment) - 604800\n"
           "AND NOT EXISTS (SELECT 1 FROM mined_title WHERE ref = 'm:' || m.id) )\n"
           "OR EXISTS (SELECT 1 FROM mined_title WHERE ref = 'm:' || m.id AND rearm = 1) )";
  return e;
}

std::vector<std::string> texts(Connection& c, const std::string& sql, const sql::Arguments& args = {}) {
  return c.column<std::string>(sql, args);
}

}  // namespace

void EncryptedDataStore::putMinedTitle(const std::string& ref, std::int64_t upTo, const std::optional<std::string>& title) {
  const auto moment = momentOfRef(ref);
  db().write([&](Connection& c) {
    c.execute("INSERT OR REPLACE INTO mined_title (ref, up_to, title) VALUES (?, ?, ?)", {ref, upTo, title});
    if (moment) RecallIndex::writeMoment(c, *moment);
  });
  if (moment)
    if (auto seam = textIndex()) seam->changed(engine::TextKey::moment(*moment));
}

std::map<std::string, engine::MinedTitleRow> EncryptedDataStore::minedTitles() {
  return db().read([](Connection& c) {
    std::map<std::string, engine::MinedTitleRow> out;
    c.forEach("SELECT ref, up_to, title FROM mined_title", {}, [&](const Row& r) {
      out[r.get<std::string>(0)] = {r.get<std::int64_t>(1), r.get<std::optional<std::string>>(2)};
    });
    return out;
  });
}

engine::MinedTitleState EncryptedDataStore::minedTitle(std::int64_t id) {
  return db().read([&](Connection& c) {
    auto row = c.queryOne("SELECT title FROM mined_title WHERE ref = ?", {"m:" + std::to_string(id)});
    if (!row) return engine::MinedTitleState::notMined();
    if (row->isNull(0)) return engine::MinedTitleState::abstained();
    return engine::MinedTitleState::titled(row->get<std::string>(0));
  });
}

void EncryptedDataStore::rearmMinedTitle(const std::string& ref) {
  db().write([&](Connection& c) { c.execute("UPDATE mined_title SET rearm = 1 WHERE ref = ?", {ref}); });
}

std::vector<engine::Moment> EncryptedDataStore::unminedLowSignal(std::int64_t floor, const engine::DelegateList& delegates,
                                                                 std::int64_t limit, std::int64_t offset) {
  auto e = minerEligibleSQL(floor, delegates);
  e.args.emplace_back(limit);
  e.args.emplace_back(offset);
  // The same moments, reached through the two short lists they can come from (the owed
  // moments of the last seven days, kept by the store with their times, and the re-armed
  // by a partial index) instead of a walk over every moment the OR in the eligibility
  // would make, or a mined-title lookup for every moment of the seven days.
  const std::string owed =
      "m.id IN (SELECT o.id FROM moment_mine_owed o WHERE o.at >= (SELECT COALESCE(MAX(at), 0) FROM moment) - 604800 "
      "UNION SELECT CAST(substr(ref, 3) AS INTEGER) FROM mined_title WHERE rearm = 1 AND ref LIKE 'm:%')";
  return db().read([&](Connection& c) {
    std::vector<engine::Moment> out;
    c.forEach("SELECT * FROM moment m\nWHERE " + owed + " AND " + e.text + "\nORDER BY m.at DESC, m.id LIMIT ? OFFSET ?",
              e.args, [&](const Row& r) {
                if (auto m = StoreColumns::readable(r)) out.push_back(std::move(*m));
              });
    return out;
  });
}

std::int64_t EncryptedDataStore::pendingMineCount(const std::string& chapter, std::int64_t floor,
                                                  const engine::DelegateList& delegates, const std::set<std::string>& skipApps) {
  auto e = minerEligibleSQL(floor, delegates);
  sql::Arguments args{chapter};
  args.insert(args.end(), e.args.begin(), e.args.end());
  std::string skip;
  if (!skipApps.empty()) {
    skip = "AND m.app NOT IN (";
    bool first = true;
    for (const auto& app : skipApps) {
      skip += first ? "?" : ",?";
      first = false;
      args.emplace_back(app);
    }
    skip += ")";
  }
  return db().read([&](Connection& c) {
    return c
        .scalar<std::int64_t>("SELECT COUNT(*) FROM chapter_moment cm JOIN moment m ON m.id = cm.moment\nWHERE cm.chapter = ? AND " +
                                  e.text + " " + skip,
                              args)
        .value_or(0);
  });
}

std::vector<std::string> EncryptedDataStore::recentAppTexts(const std::string& app, std::int64_t limit) {
  return db().read([&](Connection& c) {
    return texts(c,
                 "SELECT mt.text FROM moment m JOIN moment_text mt ON mt.rowid = m.id\n"
                 "WHERE m.app = ? AND m.focus_state <> 'live'\n"
                 "AND m.at >= (SELECT COALESCE(MAX(at), 0) FROM moment) - 604800\n"
                 "ORDER BY m.at DESC, m.id DESC LIMIT ?",
                 {app, limit});
  });
}

void EncryptedDataStore::putFolderRepos(const std::vector<engine::FolderRepo>& pairs) {
  if (pairs.empty()) return;
  db().write([&](Connection& c) {
    for (const auto& p : pairs) {
      // The seven arguments are made in place: g++ 12 at -O2 takes a null Value moved
      // into the vector for one read before it was written (-Wmaybe-uninitialized, a
      // false positive of its std::variant moves).
      sql::Arguments args;
      args.reserve(7);
      args.emplace_back(p.folder);
      if (p.repo) {
        for (const std::string* v : {&p.repo->root, &p.repo->slug.host, &p.repo->slug.org, &p.repo->slug.name,
                                     &p.repo->slug.path, &p.repo->firstCommit})
          args.emplace_back(*v);
      } else {
        args.resize(7);
      }
      c.execute("INSERT OR REPLACE INTO folder_repo (folder, root, host, org, name, path, first_commit) VALUES (?, ?, ?, ?, ?, ?, ?)",
                args);
    }
  });
}

std::map<std::string, std::optional<engine::RepoIdentity>> EncryptedDataStore::folderRepos() {
  return db().read([](Connection& c) {
    std::map<std::string, std::optional<engine::RepoIdentity>> out;
    c.forEach("SELECT folder, root, host, org, name, path, first_commit FROM folder_repo", {}, [&](const Row& r) {
      std::optional<engine::RepoIdentity> repo;
      bool complete = true;
      for (std::size_t i = 1; i <= 6; ++i) complete = complete && !r.isNull(i);
      if (complete)
        repo = engine::RepoIdentity{{r.get<std::string>("host"), r.get<std::string>("org"), r.get<std::string>("name"),
                                     r.get<std::string>("path")},
                                    r.get<std::string>("first_commit"),
                                    r.get<std::string>("root"),
                                    std::nullopt};
      out[r.get<std::string>("folder")] = std::move(repo);
    });
    return out;
  });
}

void EncryptedDataStore::putTracker(const std::string& key, const std::string& site, const std::string& kind, bool backfilled) {
  db().write([&](Connection& c) {
    c.execute("INSERT OR REPLACE INTO tracker_registry (key, site, kind, backfilled) VALUES (?, ?, ?, ?)",
              {key, site, kind, backfilled ? 1 : 0});
  });
}

std::optional<engine::TrackerRow> EncryptedDataStore::tracker(const std::string& key) {
  return db().read([&](Connection& c) -> std::optional<engine::TrackerRow> {
    auto r = c.queryOne("SELECT site, kind, backfilled FROM tracker_registry WHERE key = ?", {key});
    if (!r) return std::nullopt;
    return engine::TrackerRow{r->get<std::string>(0), r->get<std::string>(1), r->get<bool>(2)};
  });
}

void EncryptedDataStore::putAlias(const std::string& alias, const std::string& entity) {
  db().write([&](Connection& c) { c.execute("INSERT OR REPLACE INTO entity_alias (alias, entity) VALUES (?, ?)", {alias, entity}); });
}

std::optional<std::string> EncryptedDataStore::alias(const std::string& alias) {
  return db().read([&](Connection& c) { return c.scalar<std::string>("SELECT entity FROM entity_alias WHERE alias = ?", {alias}); });
}

std::optional<std::string> EncryptedDataStore::aliasOf(const std::string& a) { return alias(a); }

void EncryptedDataStore::addSelfID(const std::string& id) {
  db().write([&](Connection& c) { c.execute("INSERT OR IGNORE INTO self_id (strong_id) VALUES (?)", {id}); });
}

std::vector<std::string> EncryptedDataStore::selfIDs() {
  return db().read([](Connection& c) { return texts(c, "SELECT strong_id FROM self_id ORDER BY strong_id"); });
}

void EncryptedDataStore::addSelfName(const std::string& name) {
  db().write([&](Connection& c) { c.execute("INSERT OR IGNORE INTO self_name (name) VALUES (?)", {name}); });
}

void EncryptedDataStore::setSelfNames(const std::vector<std::string>& names) {
  db().write([&](Connection& c) {
    c.execute("DELETE FROM self_name");
    for (const auto& n : names) c.execute("INSERT OR IGNORE INTO self_name (name) VALUES (?)", {n});
  });
}

std::vector<std::string> EncryptedDataStore::selfNames() {
  return db().read([](Connection& c) { return texts(c, "SELECT name FROM self_name ORDER BY rowid"); });
}

void EncryptedDataStore::addNeverTrack(const std::string& target) {
  db().write([&](Connection& c) { c.execute("INSERT OR IGNORE INTO never_track (target) VALUES (?)", {target}); });
}

std::vector<std::string> EncryptedDataStore::neverTracks() {
  return db().read([](Connection& c) { return texts(c, "SELECT target FROM never_track ORDER BY target"); });
}

}  // namespace quorvan::store
