// Moment reads: single rows, whole-table and incremental reads, batch reads keyed by
// id lists, the agent-session tail view and keyword excerpts. Each is one read of the
// truth database; the screenshot reads then read the moment's UTC-day frames file.
#include <algorithm>
#include <optional>
#include <string>

#include "QuorvanFoundations/Json.h"
#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"
#include "QuorvanEngineStore/internal/TimelineSupport.h"

namespace quorvan::store {

using engine::Instant;
using engine::Moment;
using sql::Arguments;
using sql::Connection;
using sql::Row;

std::optional<Moment> EncryptedDataStore::moment(std::int64_t id) {
  return db().read([&](Connection& c) -> std::optional<Moment> {
    auto row = c.queryOne("SELECT * FROM moment WHERE id = ?", {id});
    if (!row) return std::nullopt;
    return StoreColumns::readable(*row);
  });
}

std::map<std::int64_t, Instant> EncryptedDataStore::at(const std::vector<std::int64_t>& of) {
  std::map<std::int64_t, Instant> out;
  if (of.empty()) return out;
  db().read([&](Connection& c) {
    timeline::inChunks(of, [&](const std::string& marks, const Arguments& args) {
      StoreColumns::eachReadable(c, "moment", "SELECT id, at FROM moment WHERE id IN (" + marks + ")", args,
                [&](const Row& r) { out[r.get<std::int64_t>(0)] = Instant(r.get<double>(1)); });
    });
  });
  return out;
}

std::map<std::int64_t, engine::RollupRow> EncryptedDataStore::rollupRows(const std::vector<std::int64_t>& of) {
  std::map<std::int64_t, engine::RollupRow> out;
  if (of.empty()) return out;
  db().read([&](Connection& c) {
    timeline::inChunks(of, [&](const std::string& marks, const Arguments& args) {
      std::map<std::int64_t, std::vector<std::string>> refs;
      c.forEach("SELECT moment, entity FROM moment_entity WHERE moment IN (" + marks + ") ORDER BY moment, entity",
                args, [&](const Row& r) { refs[r.get<std::int64_t>(0)].push_back(r.get<std::string>(1)); });
      StoreColumns::eachReadable(c, "moment", "SELECT id, at, focus_state, dwell_attended FROM moment WHERE id IN (" + marks + ")", args,
                [&](const Row& r) {
                  engine::RollupRow row;
                  auto id = r.get<std::int64_t>("id");
                  row.at = Instant(r.get<double>("at"));
                  row.focusState = StoreColumns::focusState(r.get<std::string>("focus_state"));
                  row.dwellAttended = r.get<std::int64_t>("dwell_attended");
                  if (auto it = refs.find(id); it != refs.end()) row.refs = it->second;
                  out[id] = std::move(row);
                });
    });
  });
  return out;
}

std::optional<std::string> EncryptedDataStore::text(std::int64_t id) {
  return db().read(
      [&](Connection& c) { return c.scalar<std::string>("SELECT text FROM moment_text WHERE rowid = ?", {id}); });
}

std::optional<engine::Bytes> EncryptedDataStore::lineBoxes(std::int64_t id) {
  return db().read(
      [&](Connection& c) { return c.scalar<engine::Bytes>("SELECT boxes FROM moment_box WHERE id = ?", {id}); });
}

std::vector<std::string> EncryptedDataStore::entities(std::int64_t id) {
  return db().read([&](Connection& c) {
    return c.column<std::string>("SELECT entity FROM moment_entity WHERE moment = ? ORDER BY entity", {id});
  });
}

std::vector<engine::MomentSighting> EncryptedDataStore::sightings(std::int64_t id) {
  return db().read([&](Connection& c) {
    std::vector<engine::MomentSighting> out;
    c.forEach("SELECT name, strong_id, slot FROM moment_sighting WHERE moment = ? ORDER BY rowid", {id},
              [&](const Row& r) {
                out.push_back({r.get<std::string>(0), r.get<std::optional<std::string>>(1), r.get<std::string>(2)});
              });
    return out;
  });
}

std::vector<Moment> EncryptedDataStore::moments() {
  return db().read([&](Connection& c) { return StoreColumns::moments(c, "SELECT * FROM moment ORDER BY id"); });
}

engine::MomentStamp EncryptedDataStore::momentStamp() {
  return db().read([&](Connection& c) {
    engine::MomentStamp s;
    // Each part is a lookup, not a scan: the tally, the last rowid and the partial
    // index of the live moment.
    auto row = c.queryOne(
        "SELECT COALESCE((SELECT n FROM moment_tally WHERE id = 1), 0) AS n, "
        "COALESCE((SELECT MAX(id) FROM moment), -1) AS m, "
        "EXISTS (SELECT 1 FROM moment WHERE focus_state = 'live') AS l");
    if (row) {
      s.count = row->get<std::int64_t>("n");
      s.maxID = row->get<std::int64_t>("m");
      s.liveOpen = row->get<std::int64_t>("l") > 0;
    }
    return s;
  });
}

engine::MomentsSince EncryptedDataStore::moments(std::int64_t sinceRev) {
  engine::MomentsSince out;
  out.rev = eachMomentSince(sinceRev, [&](engine::Moment&& m) { out.rows.push_back(std::move(m)); });
  return out;
}

std::int64_t EncryptedDataStore::eachMomentSince(std::int64_t sinceRev, const EachMoment& each) {
  return db().read([&](Connection& c) {
    // Asked "rev > ? ORDER BY id", SQLite walks the whole table in id order rather than
    // sort what the rev index finds: on every distil pass, a million moments read for
    // the few that changed. So a few changed rows are found by the index and sorted
    // (the "+" keeps the id order from steering the plan); many, or every moment (a
    // first pass over a migrated store), are read in one walk as before, without a
    // sort that would hold them all.
    const bool few = sinceRev > 0 && c.scalar<std::int64_t>("SELECT COUNT(*) FROM moment WHERE rev > ?", {sinceRev})
                                             .value_or(0) <= momentsSortedAtMost;
    std::optional<sql::ScanPages> scan;
    if (!few) scan.emplace(c);
    StoreColumns::eachMoment(
        c, few ? "SELECT * FROM moment WHERE rev > ? ORDER BY +id" : "SELECT * FROM moment WHERE rev > ? ORDER BY id",
        {sinceRev}, each);
    return c.scalar<std::int64_t>("SELECT rev FROM store_rev").value_or(0);
  });
}

std::vector<Moment> EncryptedDataStore::moments(double after, std::int64_t id) {
  return db().read([&](Connection& c) {
    return StoreColumns::moments(
        c.query("SELECT * FROM moment WHERE at >= ? AND (at > ? OR id > ?) ORDER BY at, id", {after, after, id}));
  });
}

std::vector<std::int64_t> EncryptedDataStore::momentIDs(const std::string& carrying) {
  return db().read([&](Connection& c) {
    return c.column<std::int64_t>("SELECT DISTINCT moment FROM moment_entity WHERE entity = ? ORDER BY moment",
                                  {carrying});
  });
}

std::vector<std::string> EncryptedDataStore::rawRefs() {
  return db().read([&](Connection& c) {
    return c.column<std::string>(
        "SELECT DISTINCT entity FROM moment_entity WHERE entity LIKE 'cwd:%' OR entity LIKE 'file:%' "
        "OR entity LIKE 'session:%' ORDER BY entity");
  });
}

std::vector<engine::Candidate> EncryptedDataStore::momentsInSpan(Instant from, Instant to, std::int64_t limit) {
  return db().read([&](Connection& c) {
    std::vector<engine::Candidate> out;
    StoreColumns::eachReadable(c, "moment", "SELECT id, at FROM moment WHERE at BETWEEN ? AND ? ORDER BY at DESC, id LIMIT ?",
              {from.seconds, to.seconds, limit}, [&](const Row& r) {
                engine::Candidate cand;
                cand.id = std::to_string(r.get<std::int64_t>(0));
                cand.kind = engine::CandidateKind::moment;
                cand.text = 0;
                cand.at = Instant(r.get<double>(1));
                out.push_back(std::move(cand));
              });
    return out;
  });
}

std::vector<Moment> EncryptedDataStore::windowsAt(std::int64_t id) {
  return db().read([&](Connection& c) -> std::vector<Moment> {
    auto at = c.scalar<double>("SELECT at FROM moment WHERE id = ?", {id});
    if (!at) return {};
    auto rows = StoreColumns::moments(c.query("SELECT * FROM moment WHERE at = ? ORDER BY id", {*at}));
    return StoreColumns::withMinedTitles(std::move(rows), c, false);
  });
}

std::optional<std::string> EncryptedDataStore::momentSessionID(std::int64_t id) {
  return db().read(
      [&](Connection& c) { return c.scalar<std::string>("SELECT session_id FROM moment WHERE id = ?", {id}); });
}

std::map<std::int64_t, std::string> EncryptedDataStore::momentWindowBundles(const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::string> out;
  if (ids.empty()) return out;
  db().read([&](Connection& c) {
    timeline::inChunks(ids, [&](const std::string& marks, const Arguments& args) {
      StoreColumns::eachReadable(c, "moment", "SELECT id, window FROM moment WHERE id IN (" + marks + ")", args, [&](const Row& r) {
        auto w = StoreColumns::dec<engine::WindowID>(r.get<std::optional<std::string>>(1));
        if (w) out[r.get<std::int64_t>(0)] = w->bundle;
      });
    });
  });
  return out;
}

std::map<std::int64_t, std::vector<std::string>> EncryptedDataStore::momentFiles(
    const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::vector<std::string>> out;
  if (ids.empty()) return out;
  db().read([&](Connection& c) {
    std::map<std::int64_t, std::vector<std::string>> refs;
    timeline::inChunks(ids, [&](const std::string& marks, const Arguments& args) {
      c.forEach("SELECT moment, entity FROM moment_entity WHERE moment IN (" + marks +
                    ") AND entity LIKE 'file:/%' ORDER BY moment, rowid",
                args, [&](const Row& r) { refs[r.get<std::int64_t>(0)].push_back(r.get<std::string>(1)); });
    });
    for (auto& [id, list] : refs) {
      std::vector<std::string> paths;
      for (const auto& ref : list) {
        if (ref.rfind("file:/", 0) != 0) continue;
        std::string path = ref.substr(5);
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
      }
      if (!paths.empty()) out[id] = std::move(paths);
    }
  });
  return out;
}

std::vector<engine::SessionMoment> EncryptedDataStore::sessionMoments(const std::string& session, std::int64_t limit,
                                                                       std::int64_t chars) {
  if (limit < 1 || chars < 1) return {};
  return db().read([&](Connection& c) {
    std::vector<engine::SessionMoment> out;
    StoreColumns::eachReadable(c, "moment",
        "SELECT m.id AS id, m.at AS at, COALESCE(substr(t.text, -?), '') AS tail FROM moment m "
        "LEFT JOIN moment_text t ON t.rowid = m.id WHERE m.session_id = ? ORDER BY m.id DESC LIMIT ?",
        {chars, session, limit}, [&](const Row& r) {
          out.push_back({r.get<std::int64_t>("id"), Instant(r.get<double>("at")), r.get<std::string>("tail")});
        });
    return out;
  });
}

std::optional<std::string> EncryptedDataStore::frameHash(std::int64_t id) {
  return db().read([&](Connection& c) { return c.scalar<std::string>("SELECT frame FROM moment WHERE id = ?", {id}); });
}

std::set<std::int64_t> EncryptedDataStore::framedMoments(const std::vector<std::int64_t>& ids) {
  std::set<std::int64_t> out;
  if (ids.empty()) return out;
  db().read([&](Connection& c) {
    timeline::inChunks(ids, [&](const std::string& marks, const Arguments& args) {
      for (auto id : c.column<std::int64_t>("SELECT id FROM moment WHERE frame IS NOT NULL AND id IN (" + marks + ")",
                                             args))
        out.insert(id);
    });
  });
  return out;
}

std::map<std::int64_t, std::string> EncryptedDataStore::momentAgentTools(const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::string> out;
  if (ids.empty()) return out;
  db().read([&](Connection& c) {
    timeline::inChunks(ids, [&](const std::string& marks, const Arguments& args) {
      StoreColumns::eachReadable(c, "moment", "SELECT id, sub FROM moment WHERE id IN (" + marks + ")", args, [&](const Row& r) {
        auto sub = StoreColumns::dec<engine::Sub>(r.get<std::optional<std::string>>(1));
        if (!sub) return;
        if (auto* agent = std::get_if<engine::Sub::Agent>(&sub->value)) out[r.get<std::int64_t>(0)] = agent->tool;
      });
    });
  });
  return out;
}

namespace {

// The screenshot or thumbnail of a moment, from the frames file of its UTC day.
std::optional<engine::Bytes> framesImage(EncryptedDataStore& store, std::int64_t id, const char* table) {
  auto m = store.moment(id);
  if (!m || !m->frame) return std::nullopt;
  auto dayDB = store.frames().queue(FrameStore::day(m->at), false);
  if (!dayDB) return std::nullopt;
  std::string sql = std::string("SELECT image FROM ") + table + " WHERE hash = ?";
  return dayDB->read([&](Connection& c) { return c.scalar<engine::Bytes>(sql, {*m->frame}); });
}

}  // namespace

std::optional<engine::Bytes> EncryptedDataStore::frame(std::int64_t id) { return framesImage(*this, id, "frame"); }

std::optional<engine::Bytes> EncryptedDataStore::thumbnail(std::int64_t id) {
  return framesImage(*this, id, "thumbnail");
}

std::optional<std::string> EncryptedDataStore::matchExcerpt(std::int64_t id, const engine::Match& query) {
  if (query.string.empty()) return std::nullopt;
  return db().read([&](Connection& c) -> std::optional<std::string> {
    auto own = c.scalar<std::string>(
        "SELECT snippet(moment_text, 0, '', '', '…', 12) FROM moment_text WHERE rowid = ? AND moment_text MATCH ?",
        {id, query.asTyped()});
    if (own) return own;
    auto row = c.queryOne("SELECT at, sequence FROM moment WHERE id = ?", {id});
    if (!row) return std::nullopt;
    auto seqText = row->get<std::optional<std::string>>("sequence");
    if (!seqText) return std::nullopt;
    std::optional<engine::Sequence> seq;
    try {
      seq = StoreColumns::dec<engine::Sequence>(seqText);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (!seq) return std::nullopt;
    double at = row->get<double>("at");
    return c.scalar<std::string>(
        "SELECT snippet(reel_text, 0, '', '', '…', 12) FROM reel_text WHERE reel_text MATCH ? AND meeting = ? "
        "AND at BETWEEN ? AND ? ORDER BY at LIMIT 1",
        {query.string, seq->description(), at, at + 600});
  });
}

}  // namespace quorvan::store
