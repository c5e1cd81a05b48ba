// Clean text and slices: a moment's cleaned copy of its text with its provenance, the
// line-range slices cut from it, and the bulk text reads from which recall builds its
// rows. Every write re-indexes the moment in the recall index in the same transaction
// and tells the text index after the commit.
#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "QuorvanFoundations/Lines.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineStore/internal/RecallCounts.h"
#include "QuorvanSQL/DatabasePool.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/LegacyVecSweep.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"
#include "QuorvanEngineStore/internal/TimelineSupport.h"

namespace quorvan::store {

using engine::Instant;
using engine::Moment;
using sql::Connection;
using sql::Row;

namespace {

std::string trimmed(const std::string& s) { return std::string(text::trimmed(s)); }

// The raw text of each of `ids` (a few hundred moments) as lines, for the slices of
// moments whose clean text has not landed yet.
std::map<std::int64_t, std::vector<std::string>> rawLines(Connection& c, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::vector<std::string>> raw;
  timeline::inChunks(ids, [&](const std::string& marks, const sql::Arguments& args) {
    StoreColumns::eachReadable(c, "moment_text", "SELECT rowid, text FROM moment_text WHERE rowid IN (" + marks + ")",
                               args, [&](const Row& t) {
                                 raw[t.get<std::int64_t>(0)] =
                                     engine::splitLines(t.get<std::optional<std::string>>(1).value_or(""));
                               });
  });
  return raw;
}

}  // namespace

// ---- clean text ----------------------------------------------------------------------

void EncryptedDataStore::putCleanText(std::int64_t id, const std::string& text, bool verbatim,
                                      std::int64_t strippedLines) {
  db().write([&](Connection& c) {
    c.execute("DELETE FROM moment_clean WHERE rowid = ?", {id});
    c.execute("INSERT INTO moment_clean (rowid, text, provenance) VALUES (?, ?, ?)",
              {id, text, StoreColumns::cleanProvenance(verbatim, strippedLines)});
    RecallIndex::writeMoment(c, id);
  });
  if (auto ti = textIndex()) ti->changed(engine::TextKey::moment(id));
}

void EncryptedDataStore::putRecleanedText(std::int64_t id, const std::string& text, std::int64_t strippedLines) {
  db().write([&](Connection& c) {
    c.execute("DELETE FROM moment_clean WHERE rowid = ?", {id});
    c.execute("INSERT INTO moment_clean (rowid, text, provenance) VALUES (?, ?, ?)",
              {id, text, StoreColumns::cleanProvenance(false, strippedLines)});
    c.execute("DELETE FROM moment_slice WHERE ref = ?", {id});
    LegacyVecSweep::clear(c, id);
    RecallIndex::writeMoment(c, id);
  });
  if (auto ti = textIndex()) ti->changed(engine::TextKey::moment(id));
}

std::optional<engine::CleanText> EncryptedDataStore::cleanText(std::int64_t id) {
  return db().read([&](Connection& c) -> std::optional<engine::CleanText> {
    auto row = c.queryOne("SELECT text, provenance FROM moment_clean WHERE rowid = ?", {id});
    if (!row) return std::nullopt;
    return StoreColumns::parseClean(row->get<std::string>(0), row->get<std::string>(1));
  });
}

// The owed lists lead these selections, in the written order (CROSS JOIN): otherwise
// the planner walks the whole text table and every moment, the rescan they replace.
// They are walked newest first down their (at, id) index, which holds each moment's
// time, so a run reads about as many rows as it returns however long the list is.
std::vector<Moment> EncryptedDataStore::uncleanedMoments(std::int64_t limit) {
  return db().read([&](Connection& c) {
    return StoreColumns::moments(c.query(
        "SELECT m.* FROM moment_clean_owed o CROSS JOIN moment m ON m.id = o.id CROSS JOIN moment_text t ON t.rowid = m.id "
        "WHERE m.focus_state <> 'live' AND NOT EXISTS (SELECT 1 FROM moment_clean c WHERE c.rowid = m.id) "
        "ORDER BY o.at DESC, o.id DESC LIMIT ?",
        {limit}));
  });
}

std::vector<std::string> EncryptedDataStore::verbatimApps() {
  return db().read([&](Connection& c) {
    return c.column<std::string>(
        "SELECT DISTINCT m.app FROM moment_clean c JOIN moment m ON m.id = c.rowid WHERE c.provenance = 'verbatim' "
        "ORDER BY m.app");
  });
}

std::vector<std::int64_t> EncryptedDataStore::verbatimMoments(const std::string& app, std::int64_t limit) {
  return db().read([&](Connection& c) {
    return c.column<std::int64_t>(
        "SELECT m.id FROM moment m JOIN moment_clean c ON c.rowid = m.id WHERE c.provenance = 'verbatim' "
        "AND m.app = ? ORDER BY m.at DESC, m.id DESC LIMIT ?",
        {app, limit});
  });
}

std::map<std::int64_t, std::string> EncryptedDataStore::cleanTextHeads(const std::vector<std::int64_t>& ids,
                                                                        std::int64_t limit) {
  std::map<std::int64_t, std::string> out;
  if (ids.empty() || limit <= 0) return out;
  db().read([&](Connection& c) {
    timeline::inChunks(
        ids,
        [&](const std::string& marks, const sql::Arguments& args) {
          c.forEach("SELECT id, substr(text, 1, ?) AS head FROM moment_clean WHERE id IN (" + marks + ")", args,
                    [&](const Row& r) { out[r.get<std::int64_t>(0)] = r.get<std::string>(1); });
        },
        {limit});
  });
  return out;
}

// ---- slices --------------------------------------------------------------------------

namespace {

void writeSlices(Connection& c, std::int64_t id, const std::vector<engine::MomentSlice>& slices) {
  c.execute("DELETE FROM moment_slice WHERE ref = ?", {id});
  for (const auto& s : slices) {
    c.execute("INSERT INTO moment_slice (ref, slice, lo, hi) VALUES (?, ?, ?, ?)", {id, s.slice, s.lo, s.hi});
  }
  RecallIndex::writeMoment(c, id);
}

}  // namespace

void EncryptedDataStore::putMomentSlices(std::int64_t id, const std::vector<engine::MomentSlice>& slices) {
  db().write([&](Connection& c) { writeSlices(c, id, slices); });
  if (auto ti = textIndex()) ti->changed(engine::TextKey::moment(id));
}

engine::DataStore::SliceFailures EncryptedDataStore::putMomentSlicesBatch(const SliceBatch& batch) {
  if (batch.empty()) return {};
  try {
    db().write([&](Connection& c) {
      for (const auto& [id, slices] : batch) writeSlices(c, id, slices);
    });
  } catch (const std::exception&) {
    // The whole write rolled back: each moment alone, so only the one refused is lost.
    return DataStore::putMomentSlicesBatch(batch);
  }
  if (auto ti = textIndex()) {
    for (const auto& entry : batch) ti->changed(engine::TextKey::moment(entry.first));
  }
  return {};
}

std::vector<std::int64_t> EncryptedDataStore::uncutMomentIds(std::int64_t limit) {
  return db().read([&](Connection& c) {
    return c.column<std::int64_t>(
        "SELECT o.id FROM moment_cut_owed o CROSS JOIN moment m ON m.id = o.id CROSS JOIN moment_text t ON t.rowid = m.id "
        "WHERE m.focus_state <> 'live' AND NOT EXISTS (SELECT 1 FROM moment_slice s WHERE s.ref = m.id) "
        "ORDER BY o.at DESC, o.id DESC LIMIT ?",
        {limit});
  });
}

std::vector<engine::MomentSlice> EncryptedDataStore::momentSlices(std::int64_t id) {
  return db().read([&](Connection& c) {
    std::vector<engine::MomentSlice> out;
    c.forEach("SELECT slice, lo, hi FROM moment_slice WHERE ref = ? ORDER BY slice", {id}, [&](const Row& r) {
      out.push_back({r.get<std::int64_t>(0), r.get<std::int64_t>(1), r.get<std::int64_t>(2)});
    });
    return out;
  });
}

std::map<std::int64_t, Instant> EncryptedDataStore::momentTimes(const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, Instant> out;
  if (ids.empty()) return out;
  db().read([&](Connection& c) {
    timeline::inChunks(ids, [&](const std::string& marks, const sql::Arguments& args) {
      c.forEach("SELECT id, at FROM moment WHERE id IN (" + marks + ")", args,
                [&](const Row& r) { out[r.get<std::int64_t>(0)] = Instant(r.get<double>(1)); });
    });
  });
  return out;
}

std::map<std::int64_t, std::string> EncryptedDataStore::chapterOfMoments(const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::string> out;
  if (ids.empty()) return out;
  db().read([&](Connection& c) {
    timeline::inChunks(ids, [&](const std::string& marks, const sql::Arguments& args) {
      c.forEach("SELECT moment, chapter FROM chapter_moment WHERE moment IN (" + marks + ")", args,
                [&](const Row& r) { out[r.get<std::int64_t>(0)] = r.get<std::string>(1); });
    });
  });
  return out;
}

std::vector<std::pair<std::int64_t, Instant>> EncryptedDataStore::allMomentTimes() {
  return db().read([&](Connection& c) {
    const sql::ScanPages scan(c);
    std::vector<std::pair<std::int64_t, Instant>> out;
    StoreColumns::eachReadable(c, "moment", "SELECT id, at FROM moment ORDER BY id", {},
              [&](const Row& r) { out.emplace_back(r.get<std::int64_t>(0), Instant(r.get<double>(1))); });
    return out;
  });
}

std::vector<engine::MomentText> EncryptedDataStore::sliceTexts() {
  std::vector<engine::MomentText> pairs;
  eachMomentSliceTexts([&](std::int64_t moment, std::vector<std::string> texts) {
    for (auto& t : texts) pairs.push_back({moment, std::move(t)});
  });
  // In moment order, each moment's slices in theirs, wherever its text came from.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.moment < y.moment; });
  return pairs;
}

void EncryptedDataStore::eachMomentSliceTexts(const MomentSliceTexts& each) {
  // One moment's text at a time: the slices come in moment order beside their moment's
  // clean text, split into lines once a moment, handed on and let go at the next.
  // Reading every moment's text first held the whole store's screen text at once (a
  // rebuild of the moments' browse index over a large store).
  std::size_t fromRaw = 0;
  db().read([&](Connection& c) {
    const sql::ScanPages scan(c);
    struct Owed {
      std::int64_t ref, lo, hi;
    };
    std::vector<Owed> rawOwed;  // slices of moments with no clean row, in moment order
    std::optional<std::int64_t> linesOf;
    bool hasClean = false;
    std::vector<std::string> lines;
    std::vector<std::string> texts;  // the clean moment's slices so far
    const auto handOn = [&] {
      if (linesOf && !texts.empty()) each(*linesOf, std::move(texts));
      texts.clear();
    };
    StoreColumns::eachReadable(
        c, "moment_slice",
        "SELECT s.ref, s.slice, s.lo, s.hi, k.text AS clean FROM moment_slice s LEFT JOIN moment_clean k ON k.id = s.ref "
        "ORDER BY s.ref, s.slice",
        {}, [&](const Row& r) {
          const auto ref = r.get<std::int64_t>(0);
          const auto lo = r.get<std::int64_t>(2);
          const auto hi = r.get<std::int64_t>(3);
          if (linesOf != ref) {
            handOn();
            auto clean = r.get<std::optional<std::string>>(4);
            hasClean = clean.has_value();
            lines = hasClean ? engine::splitLines(*clean) : std::vector<std::string>{};
            linesOf = ref;
          }
          if (!hasClean) {
            rawOwed.push_back({ref, lo, hi});
            return;
          }
          auto text = engine::KeywordCorpus::cleanSliceText(lines, lo, hi);
          if (!text.empty()) texts.push_back(std::move(text));
        });
    handOn();
    lines.clear();
    // Raw text is addressed with the slice's numbers as they stand; a few moments at a
    // time, for the same reason.
    constexpr std::size_t rawMoments = 256;
    for (std::size_t i = 0; i < rawOwed.size();) {
      std::vector<std::int64_t> ids;
      std::size_t end = i;
      for (; end < rawOwed.size(); ++end) {
        if (ids.empty() || ids.back() != rawOwed[end].ref) {
          if (ids.size() == rawMoments) break;
          ids.push_back(rawOwed[end].ref);
        }
      }
      const auto raw = rawLines(c, ids);
      std::optional<std::int64_t> of;
      for (; i < end; ++i) {
        if (of != rawOwed[i].ref) {
          if (of && !texts.empty()) each(*of, std::move(texts));
          texts.clear();
          of = rawOwed[i].ref;
        }
        auto it = raw.find(rawOwed[i].ref);
        if (it == raw.end()) continue;
        auto text = engine::KeywordCorpus::sliceText(it->second, rawOwed[i].lo, rawOwed[i].hi);
        if (text.empty()) continue;
        ++fromRaw;
        texts.push_back(std::move(text));
      }
      if (of && !texts.empty()) each(*of, std::move(texts));
      texts.clear();
    }
    return 0;
  });
  if (fromRaw > 0) {
    engine::Trace::log("recall", [&] {
      return "sliceTexts: " + std::to_string(fromRaw) +
             " slice(s) reconstructed from RAW moment_text (no clean row yet)";
    });
  }
}

std::vector<engine::MomentText> EncryptedDataStore::momentTitleTexts() {
  return db().read([&](Connection& c) {
    const sql::ScanPages scan(c);
    std::vector<engine::MomentText> out;
    StoreColumns::eachReadable(
        c, "moment", "SELECT m.id AS id, m.title AS raw, mt.title AS mined FROM moment m "
        "LEFT JOIN mined_title mt ON mt.ref = 'm:' || m.id ORDER BY m.id",
        {}, [&](const Row& r) {
          std::string title = engine::KeywordCorpus::searchedTitle(r.get<std::optional<std::string>>("mined"),
                                                                    r.get<std::optional<std::string>>("raw"));
          if (trimmed(title).empty()) return;
          out.push_back({r.get<std::int64_t>("id"), std::move(title)});
        });
    return out;
  });
}

void EncryptedDataStore::eachMomentTimeAndTitle(const MomentTimeAndTitle& each) {
  db().read([&](Connection& c) {
    const sql::ScanPages scan(c);
    StoreColumns::eachReadable(
        c, "moment", "SELECT m.id AS id, m.at AS at, m.title AS raw, mt.title AS mined FROM moment m "
        "LEFT JOIN mined_title mt ON mt.ref = 'm:' || m.id ORDER BY m.id",
        {}, [&](const Row& r) {
          const std::string title = engine::KeywordCorpus::searchedTitle(r.get<std::optional<std::string>>("mined"),
                                                                          r.get<std::optional<std::string>>("raw"));
          each(r.get<std::int64_t>("id"), Instant(r.get<double>("at")),
               trimmed(title).empty() ? std::string_view() : std::string_view(title));
        });
  });
}

void EncryptedDataStore::eachMomentText(const MomentTexts& each) {
  // One query, a row a slice (or a moment without one) in id and slice order, so that
  // nothing of a moment is kept once it is handed on: reading the times and titles
  // first held a million moments' titles through the whole read of their text. A
  // moment's clean text is read beside its slices only; a moment that has slices and
  // no clean text yet has them cut from its raw text after the scan, a few moments at
  // a time, as momentTextRow() cuts them.
  struct Owed {
    std::int64_t id = 0;
    Instant at{0};
    std::string title;
    std::vector<std::pair<std::int64_t, std::int64_t>> bounds;
  };
  std::size_t fromRaw = 0;
  db().read([&](Connection& c) {
    const sql::ScanPages scan(c);
    std::vector<Owed> rawOwed;
    Owed current;
    std::optional<std::int64_t> of;
    bool hasClean = false;
    std::vector<std::string> lines;
    std::vector<std::string> texts;
    const auto handOn = [&] {
      if (!of) return;
      if (!current.bounds.empty()) {
        rawOwed.push_back(std::move(current));
      } else if (!texts.empty() || !current.title.empty()) {
        each(current.id, current.at, current.title, std::move(texts));
      }
      current = Owed();
      texts.clear();
    };
    StoreColumns::eachReadable(
        c, "moment",
        "SELECT m.id AS id, m.at AS at, m.title AS raw, mt.title AS mined, s.slice AS slice, s.lo AS lo, s.hi AS hi, "
        "k.text AS clean FROM moment m LEFT JOIN mined_title mt ON mt.ref = 'm:' || m.id "
        "LEFT JOIN moment_slice s ON s.ref = m.id LEFT JOIN moment_clean k ON k.id = s.ref ORDER BY m.id, s.slice",
        {}, [&](const Row& r) {
          const auto id = r.get<std::int64_t>("id");
          if (of != id) {
            // The moment's own columns are read whole before anything of it is kept: a
            // row that cannot be read is skipped with the moment it heads, so its slice
            // rows never meet the moment before's lines.
            const Instant at(r.get<double>("at"));
            auto title = engine::KeywordCorpus::searchedTitle(r.get<std::optional<std::string>>("mined"),
                                                               r.get<std::optional<std::string>>("raw"));
            auto clean = r.get<std::optional<std::string>>("clean");
            handOn();
            of = id;
            current.id = id;
            current.at = at;
            current.title = trimmed(title).empty() ? std::string() : std::move(title);
            hasClean = clean.has_value();
            lines = hasClean ? engine::splitLines(*clean) : std::vector<std::string>{};
          }
          if (r.isNull("slice")) return;  // no slice
          const auto lo = RecallIndex::sliceBound(r.value("lo")), hi = RecallIndex::sliceBound(r.value("hi"));
          if (!lo || !hi) return;
          if (!hasClean) {
            current.bounds.emplace_back(*lo, *hi);
            return;
          }
          auto text = engine::KeywordCorpus::cleanSliceText(lines, *lo, *hi);
          if (!text.empty()) texts.push_back(std::move(text));
        });
    handOn();
    lines.clear();
    constexpr std::size_t rawMoments = 256;
    for (std::size_t i = 0; i < rawOwed.size(); i += rawMoments) {
      const auto end = std::min(rawOwed.size(), i + rawMoments);
      std::vector<std::int64_t> ids;
      for (auto k = i; k < end; ++k) ids.push_back(rawOwed[k].id);
      const auto raw = rawLines(c, ids);
      for (auto k = i; k < end; ++k) {
        auto& owed = rawOwed[k];
        std::vector<std::string> cut;
        if (auto it = raw.find(owed.id); it != raw.end()) {
          for (const auto& [lo, hi] : owed.bounds) {
            auto text = engine::KeywordCorpus::sliceText(it->second, lo, hi);
            if (!text.empty()) cut.push_back(std::move(text));
          }
        }
        fromRaw += cut.size();
        if (!cut.empty() || !owed.title.empty()) each(owed.id, owed.at, owed.title, std::move(cut));
      }
    }
    return 0;
  });
  if (fromRaw > 0) {
    engine::Trace::log("recall", [&] {
      return "moment texts: " + std::to_string(fromRaw) +
             " slice(s) reconstructed from RAW moment_text (no clean row yet)";
    });
  }
}

std::optional<engine::MomentTextRow> EncryptedDataStore::momentTextRow(std::int64_t id) {
  return db().read([&](Connection& c) { return RecallIndex::momentTextRow(c, id); });
}

namespace {
// A tier's reads walk its words' lists, a common word's read whole: each tier's pages
// stay warm in one reader rather than being read into every reader's cache in turn.
sql::DatabasePool::ReadLane tierLane(engine::RecallTier tier) {
  return sql::DatabasePool::ReadLane(1 + static_cast<int>(tier));
}
}  // namespace

std::vector<engine::RecallMatch> EncryptedDataStore::recallMatches(engine::RecallTier tier, const engine::Match& match,
                                                                   std::int64_t limit,
                                                                   const engine::TimeWindow& window) {
  const auto lane = tierLane(tier);
  return db().read([&](Connection& c) {
    const auto counts = recallCounts_->matchCounts(c, tier);
    auto out = RecallIndex::matches(c, tier, match, limit, window, RecallIndex::scoredRowBudget, counts.get());
    if (tier != engine::RecallTier::slice) return out;
    // Moments not cut yet are found by their raw text. A query that text table cannot
    // read (the tiers' words and its own are split alike, but not always) loses only
    // these extra rows, never the tier's.
    std::vector<engine::RecallMatch> uncut;
    try {
      uncut = RecallIndex::uncutMatches(c, match, limit, window);
    } catch (const sql::SQLError& e) {
      const std::string what = e.what();
      engine::Trace::log("recall", [&] { return "uncut moments' text not searched: " + what; });
    }
    if (uncut.empty()) return out;
    out.insert(out.end(), uncut.begin(), uncut.end());
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    if (static_cast<std::int64_t>(out.size()) > limit) out.resize(static_cast<std::size_t>(limit));
    return out;
  });
}

std::int64_t EncryptedDataStore::recallDocumentCount(engine::RecallTier tier) {
  return db().read([&](Connection& c) { return recallCounts_->documents(c, tier); });
}

std::int64_t EncryptedDataStore::recallDocumentCountUpTo(engine::RecallTier tier, std::int64_t atMost) {
  return db().read([&](Connection& c) { return recallCounts_->documentsUpTo(c, tier, atMost); });
}

std::optional<std::int64_t> EncryptedDataStore::recallDocumentCeiling(engine::RecallTier tier) {
  return db().read([&](Connection& c) { return RecallIndex::documentCeiling(c, tier); });
}

std::map<std::string, std::int64_t> EncryptedDataStore::recallTermDocuments(engine::RecallTier tier,
                                                                            const std::vector<std::string>& terms) {
  const auto lane = tierLane(tier);
  return db().read([&](Connection& c) { return recallCounts_->termDocuments(c, tier, terms); });
}

std::map<std::string, std::int64_t> EncryptedDataStore::recallTermDocumentsUpTo(engine::RecallTier tier,
                                                                                const std::vector<std::string>& terms,
                                                                                std::int64_t atMost) {
  const auto lane = tierLane(tier);
  return db().read([&](Connection& c) { return recallCounts_->termDocumentsUpTo(c, tier, terms, atMost); });
}

}  // namespace quorvan::store
