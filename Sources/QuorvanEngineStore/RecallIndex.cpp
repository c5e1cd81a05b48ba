#include "QuorvanEngineStore/RecallIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "QuorvanFoundations/Lines.h"
#include "QuorvanFoundations/SearchWords.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanEngine/Recall/FtsQuoting.h"
#include "QuorvanEngine/Recall/KeywordCorpus.h"
#include "QuorvanEngineStore/RecallIndexTrace.h"
#include "QuorvanEngineStore/RecallRank.h"

namespace quorvan::store {

using engine::RecallTier;
using sql::Connection;
using sql::Row;

// ---- tiers and bodies -------------------------------------------------------------------

std::string RecallIndex::table(RecallTier tier) {
  switch (tier) {
    case RecallTier::slice: return "slice_fts";
    case RecallTier::title: return "title_fts";
    case RecallTier::note: return "note_fts";
  }
  return "note_fts";
}

std::string RecallIndex::vocabulary(RecallTier tier) { return table(tier) + "_vocab"; }

std::string RecallIndex::ddl(RecallTier tier) {
  return "CREATE VIRTUAL TABLE IF NOT EXISTS " + table(tier) + " USING fts5(body, tokenize=" + std::string(tokenizer) +
         ", content='', contentless_delete=1)";
}

std::string RecallIndex::vocabularyDDL(RecallTier tier) {
  return "CREATE VIRTUAL TABLE IF NOT EXISTS " + table(tier) + "_vocab" + " USING fts5vocab(" + table(tier) + ", 'row')";
}

std::string RecallIndex::body(std::string_view text) {
  std::string out;
  for (const auto& token : engine::KeywordCorpus::tokenize(text)) {
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

bool RecallIndex::holdsOlderWords(Connection& db, RecallTier tier) {
  const auto sql = db.scalar<std::string>("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table(tier)});
  return sql && sql->find(tokenizer) == std::string::npos;
}

void RecallIndex::rebuildTier(Connection& db, RecallTier tier) {
  db.execute("DROP TABLE IF EXISTS " + vocabulary(tier));
  db.execute("DROP TABLE IF EXISTS " + table(tier));
  db.execute(ddl(tier));
  db.execute(vocabularyDDL(tier));
  if (tier == RecallTier::note) {
    refillNoteIndex(db);
    return;
  }
  if (!canIndexMoments(db)) return;
  const auto moments = db.column<std::int64_t>("SELECT id FROM moment ORDER BY id");
  for (const auto moment : moments) {
    auto row = indexRow(db, moment);
    if (!row) continue;
    if (tier == RecallTier::title) {
      const std::string title = body(row->title);
      if (!title.empty()) db.execute("INSERT INTO title_fts (rowid, body) VALUES (?, ?)", {moment, title});
      continue;
    }
    for (const auto& slice : row->slices) {
      if (slice.slice > slicesPerMoment - 1) continue;
      const std::string b = body(slice.text);
      if (!b.empty()) db.execute("INSERT INTO slice_fts (rowid, body) VALUES (?, ?)", {sliceRowID(moment, slice.slice), b});
    }
  }
}

void RecallIndex::createTables(Connection& db) {
  for (RecallTier tier : {RecallTier::slice, RecallTier::title, RecallTier::note}) {
    db.execute(ddl(tier));
    db.execute(vocabularyDDL(tier));
  }
  db.execute(fingerprintDDL());
}

// ---- writers ------------------------------------------------------------------------------

std::int64_t RecallIndex::storedWordsVersion(Connection& db) {
  const auto has = db.scalar<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'setting'");
  if (!has || *has == 0) return 1;
  const auto v = db.scalar<std::string>("SELECT value FROM setting WHERE key = ?", {std::string(wordsVersionSetting)});
  if (!v) return 1;
  std::int64_t out = 0;
  const auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  // A value no build wrote reads as the oldest: the mending runs again, which is harmless.
  if (ec != std::errc() || ptr != v->data() + v->size() || out < 1) return 1;
  return out;
}

void RecallIndex::stampWordsVersion(Connection& db) {
  db.execute("INSERT INTO setting (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
             {std::string(wordsVersionSetting), std::to_string(wordsVersion)});
}

std::optional<RecallIndex::Reword> RecallIndex::rewordOwed(Connection& db) {
  const auto has = db.scalar<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'setting'");
  if (!has || *has == 0) return std::nullopt;
  const auto v = db.scalar<std::string>("SELECT value FROM setting WHERE key = ?", {std::string(rewordSetting)});
  if (!v) return std::nullopt;
  Reword out;
  std::int64_t* fields[] = {&out.since, &out.afterMoment, &out.afterNote};
  const char* p = v->data();
  const char* end = v->data() + v->size();
  for (auto* f : fields) {
    while (p < end && *p == ' ') ++p;
    const auto [next, ec] = std::from_chars(p, end, *f);
    // A record no build wrote starts the re-index over: looking at every row again is
    // harmless.
    if (ec != std::errc()) return Reword{1, 0, 0};
    p = next;
  }
  // The progress, absent from an older build's record, unreadable, or one that cannot
  // be (more looked at than there were, a top below the place): counted again at the
  // next step.
  std::int64_t looked = 0, of = 0, top = 0;
  bool counted = true;
  for (auto* f : {&looked, &of, &top}) {
    while (p < end && *p == ' ') ++p;
    const auto [next, ec] = std::from_chars(p, end, *f);
    if (ec != std::errc() || *f < 0) {
      counted = false;
      break;
    }
    p = next;
  }
  if (counted && looked <= of && top >= out.afterMoment) {
    out.looked = looked;
    out.of = of;
    out.top = top;
  }
  return out;
}

namespace {
void keepReword(Connection& db, const RecallIndex::Reword& r) {
  db.execute("INSERT INTO setting (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
             {std::string(RecallIndex::rewordSetting),
              std::to_string(r.since) + " " + std::to_string(r.afterMoment) + " " + std::to_string(r.afterNote) +
                  (r.looked >= 0 && r.of >= 0 && r.top >= 0
                       ? " " + std::to_string(r.looked) + " " + std::to_string(r.of) + " " + std::to_string(r.top)
                       : "")});
}
}  // namespace

void RecallIndex::momentGone(Connection& db, std::int64_t moment) {
  auto owed = rewordOwed(db);
  // Only a moment still ahead of the place and within the count leaves it: one looked at
  // stays looked at, and one written since the count was never in it.
  if (!owed || owed->of <= owed->looked || moment <= owed->afterMoment || moment > owed->top) return;
  --owed->of;
  keepReword(db, *owed);
}

void RecallIndex::oweReword(Connection& db, std::int64_t since) {
  if (auto owed = rewordOwed(db)) {
    if (owed->since <= since) return;
    owed->since = since;
    keepReword(db, *owed);
    return;
  }
  // A store without a row to look at owes nothing (one this build has just made).
  bool rows = false;
  for (const char* t : {"moment", "note"}) {
    if (db.scalar<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(t)})
            .value_or(0) > 0)
      rows = rows || db.scalar<std::int64_t>("SELECT EXISTS (SELECT 1 FROM " + std::string(t) + ")").value_or(0) > 0;
  }
  if (rows) keepReword(db, Reword{since, 0, 0});
}

bool RecallIndex::readsOtherwise(std::string_view text, std::int64_t since) {
  if (since < 4 && !text::isAscii(text)) return true;
  return !text::textReadings(text).empty();
}

RecallIndex::RewordStep RecallIndex::rewordSome(Connection& db, std::int64_t batch) {
  RewordStep step;
  auto owed = rewordOwed(db);
  if (!owed) return step;
  batch = std::max<std::int64_t>(batch, 1);
  const bool moments = canIndexMoments(db);
  std::int64_t taken = 0;
  if (moments && (owed->looked < 0 || owed->of < 0 || owed->top < 0)) {
    // Counted once for the whole re-index (and once more after an older build's record):
    // every later step only adds what it looked at, a moment written since the count
    // (above its top) on both sides, and a moment deleted ahead of the place leaves the
    // count (momentGone), so the figure ends at all of all.
    owed->looked = db.scalar<std::int64_t>("SELECT count(*) FROM moment WHERE id <= ?", {owed->afterMoment}).value_or(0);
    owed->of = db.scalar<std::int64_t>("SELECT count(*) FROM moment").value_or(0);
    owed->top = std::max(owed->afterMoment,
                         db.scalar<std::int64_t>("SELECT max(id) FROM moment").value_or(0));
  }
  if (moments) {
    const auto ids = db.column<std::int64_t>("SELECT id FROM moment WHERE id > ? ORDER BY id LIMIT ?", {owed->afterMoment, batch});
    for (const auto id : ids) {
      ++step.looked;
      ++owed->looked;
      if (id > owed->top) {
        ++owed->of;
        owed->top = id;
      }
      try {
        const auto row = indexRow(db, id);
        bool again = row && readsOtherwise(row->title, owed->since);
        if (row)
          for (const auto& slice : row->slices) again = again || readsOtherwise(slice.text, owed->since);
        if (again) {
          // A row whose writing fails keeps its index as it was, not its old words taken
          // out and none put in.
          db.transaction([id](Connection& c) { writeMoment(c, id); });
          ++step.reindexed;
        }
      } catch (const std::exception& e) {
        ++step.skipped;
        traceRecall([&] { return "RecallIndex: moment " + std::to_string(id) + " could not be indexed again: " + e.what(); });
      }
      owed->afterMoment = id;
    }
    taken = static_cast<std::int64_t>(ids.size());
  }
  const auto notes = db.scalar<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'note'");
  const bool noteTier = notes && *notes > 0 &&
                        db.scalar<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE name = 'note_fts'").value_or(0) > 0;
  if (taken < batch && noteTier) {
    const auto rows = db.query("SELECT id, text FROM note WHERE id > ? ORDER BY id LIMIT ?", {owed->afterNote, batch - taken});
    for (const auto& r : rows) {
      const auto id = r.get<std::int64_t>(0);
      ++step.looked;
      try {
        if (readsOtherwise(r.get<std::optional<std::string>>(1).value_or(""), owed->since)) {
          db.transaction([id](Connection& c) { writeNote(c, id); });
          ++step.reindexed;
        }
      } catch (const std::exception& e) {
        ++step.skipped;
        traceRecall([&] { return "RecallIndex: note " + std::to_string(id) + " could not be indexed again: " + e.what(); });
      }
      owed->afterNote = id;
    }
    taken += static_cast<std::int64_t>(rows.size());
  }
  step.finished = taken < batch;
  if (step.finished) {
    db.execute("DELETE FROM setting WHERE key = ?", {std::string(rewordSetting)});
  } else {
    keepReword(db, *owed);
  }
  return step;
}

namespace {
std::mutex rewordLock;
std::string rewordNow;  // guarded by rewordLock
}  // namespace

std::string RecallIndex::rewordSentence() {
  std::lock_guard<std::mutex> hold(rewordLock);
  return rewordNow;
}

void RecallIndex::rewordUnderWay(std::optional<std::string> said) {
  std::lock_guard<std::mutex> hold(rewordLock);
  rewordNow = said.value_or(std::string());
}

std::optional<std::string> RecallIndex::rewordSaid(Connection& db) {
  const auto owed = rewordOwed(db);
  if (!owed) return std::nullopt;
  static constexpr std::string_view rest = "search finds the rest as they were read before";
  if (owed->looked < 0 || owed->of < 0)
    return "indexing words again as this version reads them; " + std::string(rest);
  // Moments written since the count are looked at too: the figure never says more done
  // than there are.
  return "indexing words again as this version reads them: " + std::to_string(owed->looked) + " of " +
         std::to_string(std::max(owed->looked, owed->of)) + " moments so far; " + std::string(rest);
}

void RecallIndex::writeNote(Connection& db, std::int64_t note) {
  db.execute("DELETE FROM note_fts WHERE rowid = ?", {note});
  auto text = db.queryOne("SELECT text FROM note WHERE id = ?", {note});
  if (!text) return;
  const std::string b = body(text->get<std::optional<std::string>>(0).value_or(""));
  if (b.empty()) return;
  db.execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {note, b});
}

void RecallIndex::deleteNote(Connection& db, std::int64_t note) {
  db.execute("DELETE FROM note_fts WHERE rowid = ?", {note});
}

void RecallIndex::deleteMoment(Connection& db, std::int64_t moment) {
  db.execute("DELETE FROM slice_fts WHERE rowid BETWEEN ? AND ?",
             {sliceRowID(moment, 0), sliceRowID(moment, slicesPerMoment - 1)});
  db.execute("DELETE FROM title_fts WHERE rowid = ?", {moment});
}

void RecallIndex::writeMoment(Connection& db, std::int64_t moment) {
  deleteMoment(db, moment);
  indexMoment(db, moment);
}

void RecallIndex::indexMoment(Connection& db, std::int64_t moment) {
  auto row = indexRow(db, moment);
  if (!row) return;
  const std::string title = body(row->title);
  if (!title.empty()) db.execute("INSERT INTO title_fts (rowid, body) VALUES (?, ?)", {moment, title});
  for (const auto& slice : row->slices) {
    if (slice.slice > slicesPerMoment - 1) {
      traceRecall([&] {
        return "RecallIndex: moment " + std::to_string(moment) + " slice " + std::to_string(slice.slice) + " is past the " +
               std::to_string(slicesPerMoment) + "-rowid stride and is NOT indexed";
      });
      continue;
    }
    const std::string b = body(slice.text);
    if (!b.empty()) db.execute("INSERT INTO slice_fts (rowid, body) VALUES (?, ?)", {sliceRowID(moment, slice.slice), b});
  }
}

void RecallIndex::indexNewMoment(Connection& db, std::int64_t moment, const std::optional<std::string>& title) {
  const auto mined = db.scalar<std::string>("SELECT title FROM mined_title WHERE ref = ?", {"m:" + std::to_string(moment)});
  const std::string b = body(engine::KeywordCorpus::searchedTitle(mined, title));
  if (!b.empty()) db.execute("INSERT INTO title_fts (rowid, body) VALUES (?, ?)", {moment, b});
}

std::int64_t RecallIndex::indexWindowTitlesOnce(Connection& db) {
  if (!canIndexMoments(db)) return 0;
  if (db.scalar<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'setting'").value_or(0) == 0)
    return 0;
  // The mark holds the migrations recorded when it was set: a migration recorded since
  // (one that fills the title index afresh, with the mined title alone) owes the heal again.
  const bool ledger =
      db.scalar<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'migration'").value_or(0) > 0;
  const std::string recorded =
      std::to_string(ledger ? db.scalar<std::int64_t>("SELECT count(*) FROM migration").value_or(0) : 0);
  if (db.scalar<std::string>("SELECT value FROM setting WHERE key = ?", {std::string(windowTitlesSetting)}) == recorded)
    return 0;
  std::int64_t written = 0;
  std::vector<std::pair<std::int64_t, std::string>> owed;
  db.forEach(
      "SELECT m.id, m.title, mt.title FROM moment m JOIN mined_title mt ON mt.ref = 'm:' || m.id "
      "WHERE mt.title IS NOT NULL AND mt.title <> '' AND m.title IS NOT NULL AND m.title <> mt.title",
      {}, [&](const sql::Row& r) {
        const auto raw = r.get<std::optional<std::string>>(1);
        const auto mined = r.get<std::optional<std::string>>(2);
        owed.emplace_back(r.get<std::int64_t>(0), body(engine::KeywordCorpus::searchedTitle(mined, raw)));
      });
  for (const auto& [moment, b] : owed) {
    db.execute("DELETE FROM title_fts WHERE rowid = ?", {moment});
    if (!b.empty()) db.execute("INSERT INTO title_fts (rowid, body) VALUES (?, ?)", {moment, b});
    ++written;
  }
  db.execute("INSERT INTO setting (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
             {std::string(windowTitlesSetting), recorded});
  return written;
}

// ---- reads ----------------------------------------------------------------------------------

std::optional<std::int64_t> RecallIndex::sliceBound(const sql::Value& stored) {
  const auto& v = stored.storage();
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) {
    if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.0e15) return static_cast<std::int64_t>(*d);
    return std::nullopt;
  }
  if (const auto* t = std::get_if<std::string>(&v)) {
    std::int64_t out = 0;
    const char* first = t->data();
    const char* last = t->data() + t->size();
    auto [p, ec] = std::from_chars(first, last, out);
    if (first != last && ec == std::errc() && p == last) return out;
  }
  return std::nullopt;
}

std::optional<engine::MomentTextRow> RecallIndex::indexRow(Connection& db, std::int64_t moment) {
  auto head = db.queryOne("SELECT at, title FROM moment WHERE id = ?", {moment});
  if (!head) return std::nullopt;
  engine::MomentTextRow out;
  out.at = engine::Instant(head->get<double>("at"));
  auto mined = db.scalar<std::string>("SELECT title FROM mined_title WHERE ref = ?", {"m:" + std::to_string(moment)});
  out.title = engine::KeywordCorpus::searchedTitle(mined, head->get<std::optional<std::string>>("title"));

  auto ranges = db.query("SELECT lo, hi FROM moment_slice WHERE ref = ? ORDER BY slice", {moment});
  if (ranges.empty()) return out;
  std::vector<std::pair<std::int64_t, std::int64_t>> bounds;
  for (const auto& r : ranges) {
    const auto lo = sliceBound(r.value("lo")), hi = sliceBound(r.value("hi"));
    if (lo && hi) bounds.emplace_back(*lo, *hi);
  }
  std::vector<std::string> texts;
  if (auto clean = db.queryOne("SELECT text FROM moment_clean WHERE id = ?", {moment})) {
    const auto lines = engine::splitLines(clean->get<std::optional<std::string>>(0).value_or(""));
    for (const auto& [lo, hi] : bounds) texts.push_back(engine::KeywordCorpus::cleanSliceText(lines, lo, hi));
  } else if (auto raw = db.queryOne("SELECT text FROM moment_text WHERE rowid = ?", {moment})) {
    const auto lines = engine::splitLines(raw->get<std::optional<std::string>>(0).value_or(""));
    for (const auto& [lo, hi] : bounds) texts.push_back(engine::KeywordCorpus::sliceText(lines, lo, hi));
  }
  for (auto& t : texts)
    if (!t.empty()) out.slices.push_back({static_cast<std::int64_t>(out.slices.size()), std::move(t)});
  return out;
}

bool RecallIndex::canIndexMoments(Connection& db) {
  for (const char* name : {"moment", "moment_slice", "mined_title", "moment_clean", "slice_fts", "title_fts", "note_fts"}) {
    auto n = db.scalar<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE name = ?", {name});
    if (!n || *n == 0) return false;
  }
  return true;
}

std::int64_t RecallIndex::countUpTo(Connection& db, RecallTier tier, const std::string& expression, std::int64_t cap,
                                    std::int64_t fromRow, MatchCounts* counts) {
  if (counts) {
    if (auto known = counts->known(expression, fromRow, cap)) return *known;
  }
  // Counted no further than `cap`: the vocabulary's exact count reads the term's
  // whole doclist. A single word over every row is counted inside FTS5, without a
  // statement step for each row.
  const std::string t = table(tier);
  std::optional<std::int64_t> inside;
  if (fromRow == anyRow && cap > 0) {
    RecallRank::install(db);
    const auto row = db.queryOne("SELECT recall_count(" + t + ", ?) FROM " + t + " WHERE " + t + " MATCH ? LIMIT 1",
                                 {cap, expression});
    if (!row) inside = 0;
    else if (!row->isNull(0)) inside = row->get<std::int64_t>(0);
  }
  const auto n = inside ? *inside
                        : db.scalar<std::int64_t>("SELECT count(*) FROM (SELECT 1 FROM " + t + " WHERE " + t +
                                                      " MATCH ? AND rowid >= ? LIMIT ?)",
                                                  {expression, fromRow, cap})
                              .value_or(0);
  if (counts) counts->learned(expression, fromRow, cap, n);
  return n;
}

RecallIndex::BoundedScoring RecallIndex::boundScoring(Connection& db, RecallTier tier, const engine::Match& match,
                                                     std::int64_t budget, MatchCounts* remembered) {
  BoundedScoring out{match.string, std::nullopt, {}};
  if (match.terms.empty()) return out;
  budget = std::max<std::int64_t>(budget, 1);
  auto countUpTo = [&](const std::string& expression, std::int64_t cap, std::int64_t fromRow) {
    return RecallIndex::countUpTo(db, tier, expression, cap, fromRow, remembered);
  };
  std::map<std::string, std::int64_t> capped;
  std::int64_t total = 0;
  for (const auto& term : match.terms) {
    if (capped.contains(term)) continue;
    total += capped[term] = countUpTo(engine::FtsQuoting::anyOf({term}), budget + 1, anyRow);
  }
  const bool plainOr = match.string == engine::FtsQuoting::anyOf(match.terms);
  // Exact counts of the given terms, as the phrases of their plain OR, in order.
  const auto countsOf = [&](const std::vector<std::string>& terms) {
    std::vector<std::int64_t> counts;
    for (const auto& term : terms) counts.push_back(capped[term]);
    return counts;
  };
  if (total <= budget) {
    if (plainOr) {
      out.phraseDocuments = countsOf(match.terms);
      out.phraseTerms = match.terms;
    }
    return out;
  }
  // A term found in more documents than the budget adds little to a bm25 score next
  // to a rarer one, and the best documents hold the rarer ones: search for those. Only
  // a plain OR of the terms is rewritten; phrases and other forms keep their expression.
  if (!plainOr) {
    out.lowestRowID = newestRows(db, tier, {match.string}, budget, remembered).first;
    return out;
  }
  std::vector<std::string> phrases = match.terms;
  {
    std::vector<std::string> rare;
    std::int64_t rareTotal = 0;
    for (const auto& term : match.terms) {
      if (capped[term] <= budget) {
        rare.push_back(term);
        rareTotal += capped[term];
      }
    }
    if (!rare.empty() && rare.size() < match.terms.size()) {
      out.expression = engine::FtsQuoting::anyOf(rare);
      phrases = rare;
      if (rareTotal <= budget) {
        out.phraseDocuments = countsOf(rare);
        out.phraseTerms = rare;
        return out;
      }
    }
  }
  // Only common words. Up to `wideScoringFactor` times the budget, every matched row
  // is scored, with the words' exact counts given to recall_bm25: FTS5's own bm25
  // would count them again from their doclists.
  {
    const std::int64_t ceiling = budget * wideScoringFactor;
    std::int64_t wide = 0;
    std::vector<std::int64_t> counts;
    // Each word is counted only as far as it can still keep the sum within the
    // ceiling: past that, which count it would reach is not needed.
    for (const auto& p : phrases) {
      counts.push_back(countUpTo(engine::FtsQuoting::anyOf({p}), ceiling + 1 - wide, anyRow));
      wide += counts.back();
      if (wide > ceiling) break;
    }
    if (wide <= ceiling) {
      out.phraseDocuments = std::move(counts);
      out.phraseTerms = phrases;
      return out;
    }
  }
  // Beyond that, the counts are estimated from the newest rows.
  std::vector<std::string> expressions;
  for (const auto& p : phrases) expressions.push_back(engine::FtsQuoting::anyOf({p}));
  const auto [newestFrom, estimates] = newestRows(db, tier, expressions, budget, remembered);
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    const auto exact = capped[phrases[i]];
    out.phraseDocuments.push_back(exact <= budget ? exact : std::max<std::int64_t>(estimates[i], exact));
  }
  out.phraseTerms = phrases;
  // bm25 ranks first the documents holding every word (each adds its share): when
  // they fit the budget, score all of them, however old.
  std::vector<std::string> unique;
  for (const auto& p : phrases) {
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
  }
  if (unique.size() >= 2) {
    const auto every = engine::Match::everyWord(unique).string;
    const auto holding = countUpTo(every, budget + 1, anyRow);
    if (holding > 0 && holding <= budget) {
      std::string both;
      for (const auto& p : phrases) both += (both.empty() ? "" : " AND ") + engine::FtsQuoting::anyOf({p});
      out.expression = both;
      out.phraseTerms.clear();  // not a plain OR of them
      return out;
    }
  }
  // Words so common that even the documents holding all of them exceed the budget
  // (each close to a stop word): score the newest documents, about the budget's worth.
  out.lowestRowID = newestFrom;
  return out;
}

std::pair<std::optional<std::int64_t>, std::vector<std::int64_t>> RecallIndex::newestRows(
    Connection& db, RecallTier tier, const std::vector<std::string>& expressions, std::int64_t budget,
    MatchCounts* counts) {
  const bool note = tier == RecallTier::note;
  std::vector<std::int64_t> estimates(expressions.size(), 0);
  const auto highest = db.scalar<std::int64_t>(note ? "SELECT max(id) FROM note" : "SELECT max(id) FROM moment");
  const auto lowest = db.scalar<std::int64_t>(note ? "SELECT min(id) FROM note" : "SELECT min(id) FROM moment");
  if (!highest || !lowest) return {std::nullopt, estimates};
  const std::int64_t perOwner = tier == RecallTier::slice ? slicesPerMoment : 1;
  const std::int64_t owners = *highest - *lowest + 1;
  const std::int64_t sample = std::min(owners, budget);
  const std::int64_t sampleFrom = (*highest - sample + 1) * perOwner;
  // How dense the words are among the newest owners sets how far back the budget
  // reaches, and estimates each word's documents over the whole tier.
  std::int64_t seen = 0;
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    const auto sampled = countUpTo(db, tier, expressions[i], budget * perOwner, sampleFrom, counts);
    seen += sampled;
    estimates[i] = std::llround(static_cast<double>(sampled) * static_cast<double>(owners) / static_cast<double>(sample));
  }
  const auto span = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::ceil(static_cast<double>(sample) * static_cast<double>(budget) /
                                          static_cast<double>(std::max<std::int64_t>(seen, 1)))),
      1, owners);
  return {(*highest - span + 1) * perOwner, estimates};
}

namespace {

// Scored rows as the query gives them: rowid and score, best first.
using ScoredRows = std::vector<std::pair<std::int64_t, double>>;

ScoredRows scoredRows(Connection& db, RecallTier tier, const std::string& function, const std::string& expression,
                      const std::vector<std::int64_t>& phraseDocuments, std::optional<std::int64_t> lowestRowID,
                      std::int64_t limit, const engine::TimeWindow& window) {
  const std::string t = RecallIndex::table(tier);
  std::string score = function + "(" + t + ", ?";
  sql::Arguments args;
  args.emplace_back(limit);
  for (auto n : phraseDocuments) {
    score += ", ?";
    args.emplace_back(n);
  }
  score += ")";
  std::string sql = "SELECT rowid AS r, -" + score + " AS s FROM " + t + " WHERE " + t + " MATCH ?";
  args.emplace_back(expression);
  if (lowestRowID) {
    sql += " AND rowid >= ?";
    args.emplace_back(*lowestRowID);
  }
  if (window.from || window.to) {
    const bool note = tier == RecallTier::note;
    const std::string ownerExpr = tier == RecallTier::slice ? "(rowid / 16)" : "+rowid";
    const std::string ownerTable = note ? "note" : "moment";
    const std::string timeColumn = note ? "created_at" : "at";
    std::string conditions;
    if (window.from) {
      conditions += timeColumn + " >= ?";
      args.emplace_back(window.from->seconds);
    }
    if (window.to) {
      if (!conditions.empty()) conditions += " AND ";
      conditions += timeColumn + " <= ?";
      args.emplace_back(window.to->seconds);
    }
    sql += " AND " + ownerExpr + " IN (SELECT id FROM " + ownerTable + " WHERE " + conditions + ")";
  }
  sql += " ORDER BY s DESC, r ASC LIMIT ?";
  args.emplace_back(limit);
  ScoredRows out;
  db.forEach(sql, args, [&](const Row& r) { out.emplace_back(r.get<std::int64_t>(0), r.get<double>(1)); });
  return out;
}

}  // namespace

std::optional<std::vector<std::pair<std::int64_t, double>>> RecallIndex::scannedRows(
    Connection& db, RecallTier tier, const BoundedScoring& bounded, std::int64_t limit, const engine::TimeWindow& window) {
  if (window.from || window.to || bounded.lowestRowID || bounded.phraseTerms.empty() ||
      bounded.phraseDocuments.size() != bounded.phraseTerms.size() ||
      bounded.expression != engine::FtsQuoting::anyOf(bounded.phraseTerms))
    return std::nullopt;
  const std::string t = table(tier);
  std::string call = "recall_bm25_scan(" + t + ", ?, ?";
  sql::Arguments args{limit, t + "_docsize"};
  for (const auto n : bounded.phraseDocuments) {
    call += ", ?";
    args.emplace_back(n);
  }
  args.emplace_back(bounded.expression);
  ScoredRows out;
  const auto packed = db.queryOne("SELECT " + call + ") FROM " + t + " WHERE " + t + " MATCH ? LIMIT 1", args);
  if (!packed || packed->isNull(0)) return out;
  const auto bytes = packed->get<sql::Blob>(0);
  out.reserve(bytes.size() / 16);
  for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
    std::int64_t row = 0;
    double score = 0;
    std::memcpy(&row, &bytes[at], 8);
    std::memcpy(&score, &bytes[at + 8], 8);
    out.emplace_back(row, score);
  }
  return out;
}

std::optional<std::vector<std::pair<std::int64_t, double>>> RecallIndex::rarestLedRows(
    Connection& db, RecallTier tier, const BoundedScoring& bounded, std::int64_t limit,
    const engine::TimeWindow& window) {
  const auto& terms = bounded.phraseTerms;
  const auto& documents = bounded.phraseDocuments;
  if (terms.size() < 2 || documents.size() != terms.size() ||
      bounded.expression != engine::FtsQuoting::anyOf(terms))
    return std::nullopt;
  std::size_t rarest = 0;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    sum += std::max<std::int64_t>(documents[i], 0);
    if (documents[i] < documents[rarest]) rarest = i;
  }
  // Worth it only when the rarest word's rows are a small part of those the query walks.
  if (static_cast<double>(documents[rarest]) > rarestShare * static_cast<double>(sum)) return std::nullopt;
  auto led = scoredRows(db, tier, "recall_bm25_top_led",
                        engine::FtsQuoting::anyOf({terms[rarest]}) + " AND (" + bounded.expression + ")", documents,
                        bounded.lowestRowID, limit, window);
  if (static_cast<std::int64_t>(led.size()) < limit) return std::nullopt;
  const std::string t = table(tier);
  const auto rows = db.scalar<std::int64_t>("SELECT recall_row_count(" + t + ") FROM " + t + " WHERE " + t +
                                            " MATCH ? LIMIT 1",
                                            {engine::FtsQuoting::anyOf({terms[rarest]})});
  if (!rows) return std::nullopt;
  // A row without the rarest word holds only the others, and scores less than all of
  // them could add together: when that is under the lowest score kept, no such row
  // can be among the best.
  double others = 0;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i != rarest) others += RecallRank::termBound(static_cast<double>(*rows), static_cast<double>(documents[i]));
  }
  if (!(others * (1 + 1e-9) < led.back().second)) return std::nullopt;
  return led;
}

std::vector<engine::RecallMatch> RecallIndex::matches(Connection& db, RecallTier tier, const engine::Match& match,
                                                      std::int64_t limit, const engine::TimeWindow& window,
                                                      std::int64_t budget, MatchCounts* counts) {
  if (match.string.empty() || limit <= 0) return {};
  const auto bounded = boundScoring(db, tier, match, budget, counts);
  // bm25, keeping only the best `limit` rows, so most rows need no size read; the
  // counts already known spare it counting the phrases' documents again. The rows
  // holding the query's rarest word are scored first: when no row without it can come
  // among the best they leave, the other words' far longer lists are never walked.
  // Words scored over all their rows are walked inside FTS5, a pass a word.
  // Where the words are about as common as each other, the rarest word's rows are
  // most of the walk's rows while each costs several times as much: the walk goes first.
  RecallRank::install(db);
  std::optional<ScoredRows> rows;
  bool walked = false;
  if (const auto& documents = bounded.phraseDocuments; documents.size() >= 2) {
    std::int64_t sum = 0;
    for (const auto n : documents) sum += std::max<std::int64_t>(n, 0);
    const auto rarest = *std::min_element(documents.begin(), documents.end());
    if (static_cast<double>(rarest) * ledRowCost > static_cast<double>(sum)) {
      rows = scannedRows(db, tier, bounded, limit, window);
      walked = true;
    }
  }
  // Fewer rows of the rarest word than the limit cannot fill it, and such a lead always
  // gives way: it is not read. (A count within the budget is exact; one past it can be
  // an estimate, which is never under the budget.)
  bool leadFills = true;
  if (const auto& documents = bounded.phraseDocuments; !documents.empty()) {
    const auto rarest = *std::min_element(documents.begin(), documents.end());
    leadFills = !(rarest >= 0 && rarest < limit && rarest <= budget);
  }
  if (!rows && leadFills) rows = rarestLedRows(db, tier, bounded, limit, window);
  if (!rows && !walked) rows = scannedRows(db, tier, bounded, limit, window);
  if (!rows)
    rows = scoredRows(db, tier, "recall_bm25_top", bounded.expression, bounded.phraseDocuments, bounded.lowestRowID,
                      limit, window);
  std::vector<engine::RecallMatch> out;
  out.reserve(rows->size());
  for (const auto& [rowid, score] : *rows) out.push_back({tier == RecallTier::slice ? owner(rowid) : rowid, score});
  return out;
}

std::vector<engine::RecallMatch> RecallIndex::uncutMatches(Connection& db, const engine::Match& match,
                                                           std::int64_t limit, const engine::TimeWindow& window) {
  if (match.string.empty() || limit <= 0) return {};
  const auto span = db.queryOne("SELECT min(id) AS lo, max(id) AS hi FROM moment_cut_owed");
  if (!span || !span->get<std::optional<std::int64_t>>("lo")) return {};
  // The text table leads (CROSS JOIN) and gives its matches newest first, so the walk
  // stops at the limit, and it reads only the rowids the owed list spans: the moments
  // closed since the last cut are the newest, a few pages of a common word's list.
  // Led by the owed list instead, each lookup would load the word's whole list again.
  std::string sql =
      "SELECT moment_text.rowid AS r, -bm25(moment_text) AS s FROM moment_text "
      "CROSS JOIN moment_cut_owed o ON o.id = moment_text.rowid CROSS JOIN moment m ON m.id = moment_text.rowid";
  sql::Arguments args;
  // The live moment is among them: the window in front now, which is cut only once the
  // user leaves it, is found by its words while it stays in front.
  std::string where = " WHERE moment_text MATCH ? AND moment_text.rowid BETWEEN ? AND ?";
  args.emplace_back(match.string);
  args.emplace_back(*span->get<std::optional<std::int64_t>>("lo"));
  args.emplace_back(span->get<std::int64_t>("hi"));
  if (window.from) {
    where += " AND m.at >= ?";
    args.emplace_back(window.from->seconds);
  }
  if (window.to) {
    where += " AND m.at <= ?";
    args.emplace_back(window.to->seconds);
  }
  sql += where + " ORDER BY moment_text.rowid DESC LIMIT ?";
  args.emplace_back(limit);
  std::vector<engine::RecallMatch> out;
  db.forEach(sql, args, [&](const Row& r) { out.push_back({r.get<std::int64_t>(0), r.get<double>(1)}); });
  return out;
}

std::map<std::string, std::int64_t> RecallIndex::termDocuments(Connection& db, RecallTier tier,
                                                               const std::vector<std::string>& terms) {
  std::map<std::string, std::int64_t> out;
  if (terms.empty()) return out;
  const std::string sql = "SELECT doc FROM " + table(tier) + "_vocab" + " WHERE term = ?";
  std::set<std::string> seen;
  for (const auto& term : terms) {
    if (!seen.insert(term).second) continue;
    if (auto doc = db.scalar<std::int64_t>(sql, {term})) out[term] = *doc;
  }
  return out;
}

std::map<std::string, std::int64_t> RecallIndex::termDocumentsUpTo(Connection& db, RecallTier tier,
                                                                   const std::vector<std::string>& terms,
                                                                   std::int64_t atMost, MatchCounts* counts) {
  std::map<std::string, std::int64_t> out;
  if (atMost < 1) return out;
  for (const auto& term : terms) {
    if (out.contains(term) || term.empty()) continue;
    // The expression boundScoring counts a word by, so that either count settles the other.
    const auto n = countUpTo(db, tier, engine::FtsQuoting::anyOf({term}), atMost, anyRow, counts);
    if (n > 0) out[term] = n;
  }
  return out;
}

std::int64_t RecallIndex::documentCount(Connection& db, RecallTier tier) {
  return db.scalar<std::int64_t>("SELECT count(*) FROM " + table(tier)).value_or(0);
}

std::int64_t RecallIndex::sizedDocumentCount(Connection& db, RecallTier tier) {
  const std::string sizes = table(tier) + "_docsize";
  if (!db.scalar<std::int64_t>("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {sizes})) {
    return documentCount(db, tier);
  }
  return db.scalar<std::int64_t>("SELECT count(*) FROM " + sizes).value_or(0);
}

std::int64_t RecallIndex::sizedDocumentCountUpTo(Connection& db, RecallTier tier, std::int64_t atMost) {
  if (atMost < 1) return 0;
  const std::string sizes = table(tier) + "_docsize";
  if (!db.scalar<std::int64_t>("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {sizes})) {
    return std::min(documentCount(db, tier), atMost);
  }
  return db.scalar<std::int64_t>("SELECT count(*) FROM (SELECT 1 FROM " + sizes + " LIMIT ?)", {atMost}).value_or(0);
}

std::optional<std::int64_t> RecallIndex::documentCeiling(Connection& db, RecallTier tier) {
  if (sqlite3_txn_state(db.handle(), "main") == SQLITE_TXN_WRITE) return std::nullopt;
  const std::string t = table(tier);
  const auto sql = db.scalar<std::string>("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {t});
  if (!sql) return std::nullopt;
  std::string folded;
  for (const char ch : *sql)
    if (!std::isspace(static_cast<unsigned char>(ch))) folded += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (folded.find("contentless_delete=1") == std::string::npos || folded.find("columnsize=0") != std::string::npos)
    return std::nullopt;
  const auto row = db.queryOne("SELECT block FROM " + t + "_data WHERE id = 1");
  if (!row || row->isNull(0)) return std::nullopt;
  const sql::Blob block = row->get<sql::Blob>(0);
  std::size_t at = 0;
  const auto rows = sqliteVarint(block, at);
  if (!rows || *rows < 0) return std::nullopt;
  return rows;
}

// ---- note fingerprints ------------------------------------------------------------------------

const char* RecallIndex::fingerprintDDL() {
  return "CREATE TABLE IF NOT EXISTS fingerprint (note_id INTEGER PRIMARY KEY, vector BLOB NOT NULL, "
         "model TEXT NOT NULL, written_at REAL NOT NULL)";
}

sql::Blob RecallIndex::encodeVector(const std::vector<float>& vector) {
  sql::Blob out(vector.size() * 4);
  for (std::size_t i = 0; i < vector.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &vector[i], 4);
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return out;
}

std::optional<std::vector<float>> RecallIndex::decodeVector(const sql::Blob& blob) {
  if (blob.size() != fingerprintWidth * 4) return std::nullopt;
  std::vector<float> out(fingerprintWidth);
  for (std::size_t i = 0; i < fingerprintWidth; ++i) {
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(blob[i * 4 + b]) << (8 * b);
    std::memcpy(&out[i], &bits, 4);
  }
  return out;
}

bool RecallIndex::writeFingerprint(Connection& db, std::int64_t note, const std::vector<float>& vector,
                                   const std::string& model, engine::Instant at, std::optional<engine::Instant> editedAt) {
  if (vector.size() != fingerprintWidth) return false;
  sql::Value edited;
  if (editedAt) edited = sql::Value(editedAt->seconds);
  db.execute(
      "INSERT OR REPLACE INTO fingerprint (note_id, vector, model, written_at) "
      "SELECT id, ?, ?, ? FROM note WHERE id = ? AND edited_at IS ?",
      {encodeVector(vector), model, at.seconds, note, edited});
  return db.changes() > 0;
}

std::vector<std::pair<std::int64_t, std::vector<float>>> RecallIndex::fingerprints(Connection& db, const std::string& model) {
  std::vector<std::pair<std::int64_t, std::vector<float>>> out;
  db.forEach("SELECT note_id, vector FROM fingerprint WHERE model = ? ORDER BY note_id", {model}, [&](const Row& r) {
    if (r.isNull(1)) return;
    if (auto v = decodeVector(r.get<sql::Blob>(1))) out.emplace_back(r.get<std::int64_t>(0), std::move(*v));
  });
  return out;
}

std::vector<std::int64_t> RecallIndex::unfingerprinted(Connection& db, const std::string& model) {
  return db.column<std::int64_t>(
      "SELECT n.id FROM note n LEFT JOIN fingerprint f ON f.note_id = n.id "
      "WHERE f.note_id IS NULL OR f.model != ? ORDER BY n.id",
      {model});
}

void RecallIndex::deleteFingerprint(Connection& db, std::int64_t note) {
  db.execute("DELETE FROM fingerprint WHERE note_id = ?", {note});
}

// ---- note-index totals ------------------------------------------------------------------------

std::string RecallIndex::NoteTotals::description() const {
  return "the record counts " + std::to_string(recorded) + " row(s) / " + std::to_string(tokens) +
         " token(s) and the index holds " + std::to_string(held);
}

RecallIndex::NoteTotalsOutsideATransaction::NoteTotalsOutsideATransaction()
    : Error(
          "the note index totals sync must run inside a transaction \xE2\x80\x94 it forces FTS5 to write its running "
          "totals with a savepoint, and outside a transaction that savepoint would COMMIT the heal's work early, which "
          "is the one thing an interruptible heal may not do") {}

std::optional<std::int64_t> RecallIndex::sqliteVarint(const std::vector<std::uint8_t>& bytes, std::size_t& position) {
  std::size_t p = position;
  if (p >= bytes.size()) return std::nullopt;
  std::uint64_t value = 0;
  const std::uint8_t first = bytes[p];
  for (int i = 0; i < 8; ++i) {
    if (p >= bytes.size()) return std::nullopt;
    const std::uint8_t b = bytes[p++];
    value = (value << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) {
      position = p;
      return static_cast<std::int64_t>(value);
    }
  }
  if (p >= bytes.size()) return std::nullopt;
  // The 56 bits gathered so far move up 8 places: the first byte's bit 6 would
  // become the sign bit.
  if (first & 0x40) return std::nullopt;
  value = (value << 8) | bytes[p++];
  position = p;
  return static_cast<std::int64_t>(value);
}

std::optional<std::pair<std::int64_t, std::int64_t>> RecallIndex::noteAverages(Connection& db) {
  auto row = db.queryOne("SELECT block FROM note_fts_data WHERE id = 1");
  if (!row || row->isNull(0)) return std::nullopt;
  const sql::Blob block = row->get<sql::Blob>(0);
  if (block.empty()) return std::nullopt;
  std::size_t p = 0;
  auto rows = sqliteVarint(block, p);
  if (!rows) return std::nullopt;
  auto tokens = sqliteVarint(block, p);
  if (!tokens) return std::nullopt;
  return std::make_pair(*rows, *tokens);
}

std::int64_t RecallIndex::noteDocumentCount(Connection& db) { return documentCount(db, RecallTier::note); }

std::optional<RecallIndex::NoteTotals> RecallIndex::noteTotals(Connection& db) {
  auto averages = noteAverages(db);
  if (!averages) return std::nullopt;
  return NoteTotals{averages->first, averages->second, noteDocumentCount(db)};
}

void RecallIndex::syncNoteTotals(Connection& db) {
  if (!db.inTransaction()) throw NoteTotalsOutsideATransaction();
  db.execute("SAVEPOINT m1576_fts5_totals_sync");
  db.execute("RELEASE m1576_fts5_totals_sync");
}

std::pair<std::int64_t, std::int64_t> RecallIndex::refillNoteIndex(Connection& db) {
  db.execute("INSERT INTO note_fts(note_fts) VALUES('delete-all')");
  std::int64_t rows = 0, tokens = 0;
  // Collect first: inserting into note_fts while a cursor walks `note` on the same
  // connection is safe in SQLite, but collecting keeps the statement cache simple.
  std::vector<std::pair<std::int64_t, std::string>> bodies;
  db.forEach("SELECT id, text FROM note ORDER BY id", {}, [&](const Row& r) {
    std::string b = body(r.get<std::optional<std::string>>(1).value_or(""));
    if (!b.empty()) bodies.emplace_back(r.get<std::int64_t>(0), std::move(b));
  });
  for (const auto& [id, b] : bodies) {
    db.execute("INSERT INTO note_fts (rowid, body) VALUES (?, ?)", {id, b});
    ++rows;
    tokens += 1 + static_cast<std::int64_t>(std::count(b.begin(), b.end(), ' '));
  }
  return {rows, tokens};
}

}  // namespace quorvan::store
