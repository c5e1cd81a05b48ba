// Reel text and reel frames: the OCR text read off a meeting's frames (searched by
// keyword and mapped to the nearest meeting moment), and the frames themselves, which
// live in the meeting's reel database and, until moved, in the per-day frames files.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"

namespace quorvan::store {

using engine::Instant;
using sql::Connection;
using sql::Row;

void EncryptedDataStore::putReelText(const std::string& meeting, const std::string& text,
                                     const std::optional<std::string>& speaker, Instant at) {
  db().write([&](Connection& c) {
    c.execute("INSERT INTO reel_text (text, speaker, meeting, at) VALUES (?, ?, ?, ?)",
              {text, speaker, meeting, at.seconds});
  });
}

std::vector<engine::ReelText> EncryptedDataStore::reelTexts(const std::string& meeting) {
  return db().read([&](Connection& c) {
    std::vector<engine::ReelText> out;
    StoreColumns::eachReadable(c, "reel_text", "SELECT at, text, speaker FROM reel_text WHERE meeting = ? ORDER BY at", {meeting}, [&](const Row& r) {
      out.push_back({Instant(r.get<double>(0)), r.get<std::string>(1), r.get<std::optional<std::string>>(2)});
    });
    return out;
  });
}

std::vector<engine::Candidate> EncryptedDataStore::reelTextSearch(const engine::Match& match,
                                                                  std::optional<Instant> from,
                                                                  std::optional<Instant> to, std::int64_t limit) {
  if (match.string.empty()) return {};
  std::string sql = "SELECT meeting, at, bm25(reel_text) AS r FROM reel_text WHERE reel_text MATCH ?";
  sql::Arguments args{match.string};
  if (from) {
    sql += " AND at >= ?";
    args.emplace_back(from->seconds);
  }
  if (to) {
    sql += " AND at <= ?";
    args.emplace_back(to->seconds);
  }
  sql += " ORDER BY r, at LIMIT ?";
  args.emplace_back(limit);
  return db().read([&](Connection& c) {
    struct Hit {
      std::string meeting;
      double at;
      double rank;
    };
    std::vector<Hit> hits;
    c.forEach(sql, args, [&](const Row& r) {
      hits.push_back({r.get<std::string>(0), r.get<double>(1), r.get<double>(2)});
    });
    std::vector<double> ranks;
    for (const auto& h : hits) ranks.push_back(h.rank);
    auto scores = StoreColumns::relativeScores(ranks);
    std::vector<engine::Candidate> kept;
    std::map<std::int64_t, std::size_t> slot;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      auto sequence = StoreColumns::sequenceJSON(hits[i].meeting);
      if (!sequence) continue;
      auto id = c.scalar<std::int64_t>("SELECT id FROM moment WHERE sequence = ? AND at <= ? ORDER BY at DESC LIMIT 1",
                                       {*sequence, hits[i].at});
      if (!id) {
        id = c.scalar<std::int64_t>("SELECT id FROM moment WHERE sequence = ? AND at > ? ORDER BY at LIMIT 1",
                                    {*sequence, hits[i].at});
      }
      if (!id) continue;
      engine::Candidate cand;
      cand.id = std::to_string(*id);
      cand.kind = engine::CandidateKind::moment;
      cand.text = scores[i];
      cand.at = Instant(hits[i].at);
      auto it = slot.find(*id);
      if (it == slot.end()) {
        slot.emplace(*id, kept.size());
        kept.push_back(std::move(cand));
      } else if (cand.text > kept[it->second].text) {
        kept[it->second] = std::move(cand);
      }
    }
    return kept;
  });
}

void EncryptedDataStore::putReelFrame(const std::string& meeting, const engine::Bytes& image, Instant at) {
  reel().put(meeting, at, image);
}

std::vector<Instant> EncryptedDataStore::reelFrameInstants(const std::string& meeting) {
  std::vector<Instant> all = frames().reelInstants(meeting);
  auto own = reel().instants(meeting);
  all.insert(all.end(), own.begin(), own.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

void EncryptedDataStore::deleteReelFrames(const std::string& meeting, const std::vector<Instant>& at) {
  std::lock_guard<std::mutex> hold(reelMoveLock());
  reel().remove(meeting, at);
  frames().deleteReels(meeting, at);
}

}  // namespace quorvan::store
