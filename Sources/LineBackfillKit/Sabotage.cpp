#include "LineBackfillKit/Sabotage.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "QuorvanEngine/Distil/FurnitureStats.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanSQL/DatabaseQueue.h"

namespace quorvan::backfill {
namespace {

std::vector<std::string> pieces(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

bool blank(const std::string& line) { return text::trimmed(line).empty(); }

BackfillReport quietWalk(const CorpusHandle& handle, const Backfill::Transform& transform) {
  BackfillReport report;
  Backfill::walk(&handle, *handle.db, Backfill::cleanQuery, true, std::nullopt, report, [](const std::string&) {},
                 transform);
  return report;
}

}  // namespace

BackfillReport Backfill::runCanonKeyFold(const CorpusHandle& handle) {
  std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> memory;
  return quietWalk(handle, [&](std::int64_t id, const std::string& text, const LaneRow& lane) {
    auto& seen = memory[lane.key];
    std::vector<std::string> kept;
    Change change;
    for (auto& piece : pieces(text)) {
      if (blank(piece)) {
        kept.push_back(std::move(piece));
        continue;
      }
      const auto key = engine::FurnitureStats::canonKey(piece);
      auto [at, fresh] = seen.emplace(key, id);
      if (!fresh && at->second < id) {
        ++change.dropped;
        continue;
      }
      at->second = std::min(at->second, id);
      kept.push_back(std::move(piece));
    }
    auto out = joined(kept);
    if (out != text) change.text = std::move(out);
    return change;
  });
}

BackfillReport Backfill::runKeepLast(const CorpusHandle& handle) {
  std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> last;
  handle.db->read([&](sql::Connection& c) {
    c.forEach(
        "SELECT mc.id AS id, mc.text AS text, m.window AS window, m.sub AS sub\n"
        "  FROM moment_clean mc JOIN moment m ON m.id = mc.id ORDER BY mc.id",
        {}, [&](const sql::Row& r) {
          if (r.isNull(2)) return;
          const auto id = r.get<std::int64_t>(0);
          std::optional<std::string> sub;
          if (!r.isNull(3)) sub = r.get<std::string>(3);
          std::string key;
          try {
            key = Corpus::lane(id, r.get<std::string>(2), sub).key;
          } catch (const std::exception&) {
            return;
          }
          for (const auto& piece : pieces(r.isNull(1) ? std::string() : r.get<std::string>(1)))
            if (!blank(piece)) last[key][piece] = id;
        });
  });
  return quietWalk(handle, [&](std::int64_t id, const std::string& text, const LaneRow& lane) {
    const auto& held = last[lane.key];
    std::vector<std::string> kept;
    Change change;
    for (auto& piece : pieces(text)) {
      if (!blank(piece)) {
        auto found = held.find(piece);
        if (found != held.end() && found->second != id) {
          ++change.dropped;
          continue;
        }
      }
      kept.push_back(std::move(piece));
    }
    auto out = joined(kept);
    if (out != text) change.text = std::move(out);
    return change;
  });
}

BackfillReport Backfill::runInverted(const CorpusHandle& handle) {
  engine::LineLedger ledger(512, 4096);
  return quietWalk(handle, [&](std::int64_t id, const std::string& text, const LaneRow& lane) {
    const auto kept = ledger.subtract(id, lane.lane, text).text;
    std::unordered_set<std::string> survivors;
    for (auto& piece : pieces(kept))
      if (!piece.empty()) survivors.insert(std::move(piece));
    std::vector<std::string> out;
    for (auto& piece : pieces(text))
      if (!survivors.count(piece)) out.push_back(std::move(piece));
    Change change;
    auto inverted = joined(out);
    if (inverted != text) change.text = std::move(inverted);
    return change;
  });
}

std::vector<std::string> Sabotage::tokens(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // Lower-casing can only turn letters into letters; a-z and 0-9 are ASCII, so a byte walk
  // over the lower-cased text sees every word, and any other scalar separates.
  for (unsigned char c : text::lower(text)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word.push_back(static_cast<char>(c));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<BreakRecord> Sabotage::breakFirstSightings(const CorpusHandle& handle, const Artifact& baseline,
                                                       const std::function<void(const std::string&)>& log) {
  auto say = [&](const std::string& line) {
    if (log) log(line);
  };
  const auto lanes = Corpus::laneMap(*handle.db);
  std::vector<BreakRecord> records;
  for (const auto& q : baseline.queries) {
    const std::string head = "  [" + std::to_string(q.index) + "] " + q.query;
    std::map<std::string, std::vector<std::int64_t>> groups;
    for (auto id : q.matched)
      if (auto found = lanes.find(id); found != lanes.end()) groups[found->second.key].push_back(id);
    std::optional<std::int64_t> target;
    for (const auto& [key, ids] : groups)
      if (ids.size() == 1 && (!target || ids[0] < *target)) target = ids[0];
    if (!target) {
      say(head + " — every matching lane holds more than one moment; skipped");
      continue;
    }
    const auto queryWords = [&] {
      auto t = tokens(q.query);
      return std::set<std::string>(t.begin(), t.end());
    }();
    const std::string text = handle.db->read([&](sql::Connection& c) {
      return c.scalar<std::string>("SELECT text FROM moment_clean WHERE id = ?", {*target}).value_or("");
    });
    std::vector<std::string> kept;
    std::int64_t removed = 0;
    for (auto& piece : pieces(text)) {
      bool shares = false;
      for (const auto& w : tokens(piece)) shares = shares || queryWords.count(w) > 0;
      if (shares && !blank(piece)) {
        ++removed;
        continue;
      }
      kept.push_back(std::move(piece));
    }
    if (removed == 0) {
      say(head + " — moment " + std::to_string(*target) + " carries no line with a query word; skipped");
      continue;
    }
    handle.db->write([&](sql::Connection& c) {
      c.execute("UPDATE moment_clean SET text = ? WHERE id = ?", {joined(kept), *target});
      if (store::RecallIndex::canIndexMoments(c)) store::RecallIndex::writeMoment(c, *target);
    });
    const auto& label = lanes.at(*target).label;
    records.push_back({q.query, *target, label, removed});
    say(head + " — deleted " + std::to_string(removed) + " line(s) from moment " + std::to_string(*target) +
        ", the ONLY representative of " + label);
  }
  return records;
}

}  // namespace quorvan::backfill
