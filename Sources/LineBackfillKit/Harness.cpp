#include "LineBackfillKit/Harness.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "LineBackfillKit/Corpus.h"
#include "QuorvanEngine/Recall/KeywordEngine.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/EncryptedQueue.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::backfill {
namespace {

using nlohmann::ordered_json;

std::string hex(std::uint64_t h) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string unitName(engine::KeywordUnit u) {
  switch (u) {
    case engine::KeywordUnit::slice: return "slice";
    case engine::KeywordUnit::momentTitle: return "momentTitle";
    case engine::KeywordUnit::note: return "note";
  }
  return "slice";
}

engine::KeywordEngine topEngine() { return engine::KeywordEngine(nullptr, 1.0, 2.0, 3.0, 0.0, 7, 2, 20, 100); }
engine::KeywordEngine matchEngine() {
  constexpr auto all = std::numeric_limits<std::int64_t>::max();
  return engine::KeywordEngine(nullptr, 1.0, 2.0, 3.0, 0.0, all, all, 20, 100);
}

template <class T>
T required(const ordered_json& j, const char* key) {
  if (!j.contains(key)) throw std::runtime_error(std::string("artifact: missing key \"") + key + "\"");
  return j.at(key).get<T>();
}

}  // namespace

ordered_json Artifact::toJson() const {
  ordered_json qs = ordered_json::array();
  for (const auto& q : queries) {
    ordered_json top = ordered_json::array();
    for (const auto& h : q.top)
      top.push_back({{"kind", h.kind}, {"id", h.id}, {"lane", h.lane}, {"laneLabel", h.laneLabel}, {"unit", h.unit},
                     {"score", h.score}});
    ordered_json r{{"index", q.index},       {"query", q.query},
                   {"coverage", q.coverage}, {"top", top},
                   {"matched", q.matched},   {"matchedLanes", q.matchedLanes},
                   {"literalLanes", q.literalLanes}};
    if (q.literalMoments) r["literalMoments"] = *q.literalMoments;
    if (q.literalMomentTotal) r["literalMomentTotal"] = *q.literalMomentTotal;
    qs.push_back(std::move(r));
  }
  return ordered_json{{"db", db},
                      {"sliceCorpusSize", sliceCorpusSize},
                      {"cleanRows", cleanRows},
                      {"cleanChars", cleanChars},
                      {"slicePoolHash", slicePoolHash},
                      {"rawTextHash", rawTextHash},
                      {"queries", qs}};
}

Artifact Artifact::fromJson(const ordered_json& j) {
  Artifact a;
  a.db = required<std::string>(j, "db");
  a.sliceCorpusSize = required<std::int64_t>(j, "sliceCorpusSize");
  a.cleanRows = required<std::int64_t>(j, "cleanRows");
  a.cleanChars = required<std::int64_t>(j, "cleanChars");
  a.slicePoolHash = required<std::string>(j, "slicePoolHash");
  a.rawTextHash = required<std::string>(j, "rawTextHash");
  for (const auto& qj : required<ordered_json>(j, "queries")) {
    QueryRecord q;
    q.index = required<std::int64_t>(qj, "index");
    q.query = required<std::string>(qj, "query");
    q.coverage = required<double>(qj, "coverage");
    for (const auto& hj : required<ordered_json>(qj, "top"))
      q.top.push_back({required<std::string>(hj, "kind"), required<std::string>(hj, "id"), required<std::string>(hj, "lane"),
                       required<std::string>(hj, "laneLabel"), required<std::string>(hj, "unit"),
                       required<double>(hj, "score")});
    q.matched = required<std::vector<std::int64_t>>(qj, "matched");
    q.matchedLanes = required<std::vector<std::string>>(qj, "matchedLanes");
    q.literalLanes = required<std::vector<std::string>>(qj, "literalLanes");
    if (qj.contains("literalMoments")) q.literalMoments = qj.at("literalMoments").get<std::vector<std::int64_t>>();
    if (qj.contains("literalMomentTotal")) q.literalMomentTotal = qj.at("literalMomentTotal").get<std::int64_t>();
    a.queries.push_back(std::move(q));
  }
  return a;
}

std::vector<std::string> Harness::queries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("could not read the frozen query file " + path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string bytes = buffer.str();
  if (text::wellFormed(bytes) != bytes) throw std::runtime_error("the frozen query file " + path + " is not UTF-8");
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    auto end = bytes.find('\n', start);
    // A line ends only at a bare line feed: a carriage return before it keeps the two
    // together, and the search goes on to the next one.
    while (end != std::string::npos && end > start && bytes[end - 1] == '\r') end = bytes.find('\n', end + 1);
    std::string line = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto first = line.find_first_not_of(" \t");
    const auto last = line.find_last_not_of(" \t");
    line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
    if (!line.empty() && line[0] != '#') out.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::vector<std::int64_t> Harness::momentsHoldingLiteral(const std::string& literal, sql::DatabaseWriter& db) {
  std::vector<std::int64_t> ids;
  db.read([&](sql::Connection& c) {
    c.forEach("SELECT id FROM moment_clean WHERE instr(text, ?) > 0 ORDER BY id", {literal},
              [&](const sql::Row& r) { ids.push_back(r.get<std::int64_t>(0)); });
  });
  return ids;
}

std::string Harness::slicePoolHash(sql::DatabaseWriter& db) {
  std::uint64_t h = Corpus::fnvOffsetBasis;
  db.read([&](sql::Connection& c) {
    c.forEach("SELECT ref, slice, lo, hi FROM moment_slice ORDER BY ref, slice", {}, [&](const sql::Row& r) {
      const std::string row = std::to_string(r.get<std::int64_t>(0)) + "/" + std::to_string(r.get<std::int64_t>(1)) +
                              "/" + std::to_string(r.get<std::int64_t>(2)) + "/" +
                              std::to_string(r.get<std::int64_t>(3)) + "/";
      h = Corpus::fnv(row, h);
    });
  });
  return hex(h);
}

std::string Harness::fmt(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return buf;
}

Artifact Harness::search(const std::string& dbPath, const std::vector<std::string>& queries, const Log& log) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  std::shared_ptr<sql::DatabaseWriter> db = store::EncryptedQueue::openReadOnlyPlaintextOnDisk(dbPath);
  store::EncryptedDataStore reader(store::EncryptedDataStore::ReadDoor{}, db, dbPath);
  const auto lanes = Corpus::laneMap(*db);
  Artifact a;
  a.sliceCorpusSize = reader.recallDocumentCount(engine::RecallTier::slice);
  say("  corpus: " + std::to_string(a.sliceCorpusSize) + " slices");
  const auto top = topEngine();
  const auto match = matchEngine();
  const auto window = engine::TimeWindow::unbounded();
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const std::string& query = queries[i];
    QueryRecord q;
    q.index = static_cast<std::int64_t>(i);
    q.query = query;
    for (const auto& hit : top.rank(query, reader, window, false, false)) {
      HitRecord h;
      h.id = std::to_string(hit.ref.id);
      h.unit = unitName(hit.unit);
      h.score = hit.score;
      if (hit.ref.kind == engine::HitRef::Kind::note) {
        h.kind = h.lane = h.laneLabel = "note";
      } else {
        h.kind = "moment";
        const auto found = lanes.find(hit.ref.id);
        h.lane = found != lanes.end() ? found->second.key : "<unknown-lane:" + h.id + ">";
        h.laneLabel = found != lanes.end() ? found->second.label : "<unknown>";
      }
      q.top.push_back(std::move(h));
    }
    std::set<std::string> matchedLanes, literalLanes;
    for (const auto& hit : match.rank(query, reader, window, false, false)) {
      if (hit.ref.kind != engine::HitRef::Kind::moment) continue;
      q.matched.push_back(hit.ref.id);
      if (auto found = lanes.find(hit.ref.id); found != lanes.end()) matchedLanes.insert(found->second.key);
    }
    std::sort(q.matched.begin(), q.matched.end());
    const auto holders = momentsHoldingLiteral(query, *db);
    for (auto id : holders)
      if (auto found = lanes.find(id); found != lanes.end()) literalLanes.insert(found->second.key);
    q.matchedLanes.assign(matchedLanes.begin(), matchedLanes.end());
    q.literalLanes.assign(literalLanes.begin(), literalLanes.end());
    q.literalMomentTotal = static_cast<std::int64_t>(holders.size());
    q.literalMoments = std::vector<std::int64_t>(
        holders.begin(), holders.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(holders.size(), literalMomentCap)));
    q.coverage = top.coversWholeQuery(query, reader) ? 1.0 : 0.0;
    std::string line = "  [" + std::to_string(i) + "] " + query + " — " + std::to_string(q.top.size()) + " hits, " +
                       std::to_string(q.matched.size()) + " matched in " + std::to_string(q.matchedLanes.size()) +
                       " lanes, " + std::to_string(*q.literalMomentTotal) + " moment(s) in " +
                       std::to_string(q.literalLanes.size()) + " lane(s) hold it VERBATIM";
    if (holders.size() > q.literalMoments->size())
      line += " (evidence capped to the " + std::to_string(q.literalMoments->size()) + " lowest ids)";
    line += ", coverage " + fmt(q.coverage);
    a.queries.push_back(std::move(q));
    say(line);
  }
  db->read([&](sql::Connection& c) {
    auto row = c.queryOne("SELECT COUNT(*) c, COALESCE(SUM(LENGTH(text)),0) n FROM moment_clean");
    a.cleanRows = row->get<std::int64_t>(0);
    a.cleanChars = row->get<std::int64_t>(1);
  });
  a.db = std::filesystem::path(dbPath).filename().string();
  a.slicePoolHash = slicePoolHash(*db);
  a.rawTextHash = Corpus::rawTextHash(*db);
  return a;
}

}  // namespace quorvan::backfill
