// A realistic recall corpus shared by the benchmarks: moments with titles and slices
// and notes whose words follow a Zipf law over a 50,000-word vocabulary, written to a
// real encrypted store file in a scratch folder that goes when the program ends.
//
// Scale: QUORVAN_BENCH_MOMENTS (default 100000) moments and QUORVAN_BENCH_NOTES
// (default 10000) notes; the headline run is 1000000 and 100000. Built once per
// program, on first use. QUORVAN_BENCH_STORE names a folder to keep the corpus in
// instead, for comparing builds on one corpus: a corpus found there is opened as it
// is, and the folder is left for the caller to delete.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "Percentiles.h"
#include "QuorvanEngineStore/EncryptedDataStore.h"
#include "QuorvanEngineStore/Notes/EncryptedNotesStore.h"
#include "QuorvanEngineStore/RecallIndex.h"

namespace quorvan::bench {

constexpr int kVocabulary = 50000;

inline std::int64_t fromEnv(const char* name, std::int64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

// Pronounceable distinct words: syllables from the word's rank.
inline std::string word(int rank) {
  static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa", "do", "gu",
                                    "be", "fi", "ho", "ja", "ku", "le", "mo", "ni", "po", "qu", "ri", "su"};
  std::string w;
  int i = rank;
  do {
    w += syllables[i % 24];
    i /= 24;
  } while (i > 0);
  return w;
}

struct Zipf {
  std::vector<double> cdf;
  Zipf() {
    cdf.resize(kVocabulary);
    double sum = 0;
    for (int r = 0; r < kVocabulary; ++r) cdf[r] = (sum += 1.0 / std::pow(r + 1, 1.07));
    for (auto& c : cdf) c /= sum;
  }
  int pick(std::mt19937_64& rng) const {
    std::uniform_real_distribution<double> u(0, 1);
    return static_cast<int>(std::lower_bound(cdf.begin(), cdf.end(), u(rng)) - cdf.begin());
  }
  std::string text(std::mt19937_64& rng, int lo, int hi) const {
    std::uniform_int_distribution<int> len(lo, hi);
    std::string t;
    for (int i = len(rng); i > 0; --i) t += word(pick(rng)) + ' ';
    return t;
  }
};

struct Corpus {
  std::filesystem::path dir;
  std::shared_ptr<store::EncryptedDataStore> store;
  std::shared_ptr<store::EncryptedNotesStore> notes;
  std::int64_t moments = 0;
};

inline std::optional<std::filesystem::path> keptStore() {
  const char* v = std::getenv("QUORVAN_BENCH_STORE");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

inline Corpus& corpus() {
  static Corpus c = [] {
    Corpus out;
    out.moments = fromEnv("QUORVAN_BENCH_MOMENTS", 100000);
    const auto notes = fromEnv("QUORVAN_BENCH_NOTES", 10000);
    const auto kept = keptStore();
    out.dir = kept ? *kept
                   : std::filesystem::temp_directory_path() / ("quorvan-bench-engine-" + std::to_string(::getpid()));
    const bool reuse = kept && std::filesystem::exists(out.dir / "truth.db");
    if (!reuse) {
      std::filesystem::remove_all(out.dir);
      std::filesystem::create_directories(out.dir);
    }
    out.store = std::make_shared<store::EncryptedDataStore>((out.dir / "truth.db").string(),
                                                            (out.dir / "frames").string(), std::string("bench"));
    out.notes = std::make_shared<store::EncryptedNotesStore>(out.store->data());
    if (reuse) {
      // A kept corpus is as large as it was built, whatever the scale asked now.
      out.moments = out.store->db().read([](sql::Connection& db) {
        return db.scalar<std::int64_t>("SELECT max(id) FROM moment").value_or(0);
      });
      return out;
    }
    const Zipf zipf;
    std::mt19937_64 rng(42);
    const std::int64_t batch = 20000;
    for (std::int64_t start = 1; start <= out.moments; start += batch) {
      out.store->db().write([&](sql::Connection& db) {
        for (std::int64_t id = start; id < start + batch && id <= out.moments; ++id) {
          const std::string title = zipf.text(rng, 3, 8);
          db.execute(
              "INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, "
              "focus_state) VALUES (?, ?, '{}', 'app', 'app', ?, 'raw', 'full', 0, 'focused')",
              {id, static_cast<double>(id * 30), title});
          db.execute("INSERT INTO title_fts (rowid, body) VALUES (?, ?)", {id, store::RecallIndex::body(title)});
          const int slices = 1 + static_cast<int>(rng() % 3);
          for (int s = 0; s < slices; ++s) {
            db.execute("INSERT INTO slice_fts (rowid, body) VALUES (?, ?)",
                       {store::RecallIndex::sliceRowID(id, s), store::RecallIndex::body(zipf.text(rng, 20, 60))});
          }
        }
      });
    }
    for (std::int64_t start = 0; start < notes; start += batch) {
      out.store->db().write([&](sql::Connection& db) {
        for (std::int64_t i = start; i < start + batch && i < notes; ++i) {
          db.execute("INSERT INTO note (text, why, writer, created_at, kind, path) VALUES (?, '', 'bench', ?, 'note', '/')",
                     {zipf.text(rng, 15, 80), static_cast<double>(i)});
          store::RecallIndex::writeNote(db, db.lastInsertRowid());
        }
      });
    }
    return out;
  }();
  // The scratch store goes when the program ends.
  static const struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() {
      std::error_code ignored;
      if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{keptStore() ? std::filesystem::path() : c.dir};
  return c;
}

// A running daemon's writes between searches: each call adds one moment (a title and
// two slices) after the corpus's last and one note, so every tier's index changes as
// it does while the user works. `undo` takes them out again; FTS5's averages record
// does not always drop a deleted row, though, so bm25's totals on a kept corpus shift a
// little with each writing run: record two builds' answers before any writing run.
struct CorpusWrites {
  std::int64_t next = 0;
  std::vector<std::int64_t> notes;
  std::mt19937_64 rng{99};

  void once(Corpus& c) {
    static const Zipf zipf;
    if (next == 0) next = c.moments + 1;
    const std::int64_t id = next++;
    c.store->db().write([&](sql::Connection& db) {
      const std::string title = zipf.text(rng, 3, 8);
      db.execute(
          "INSERT INTO moment (id, at, window, app, kind, title, title_source, route, dwell_attended, focus_state) "
          "VALUES (?, ?, '{}', 'app', 'app', ?, 'raw', 'full', 0, 'focused')",
          {id, static_cast<double>(id * 30), title});
      db.execute("INSERT INTO title_fts (rowid, body) VALUES (?, ?)", {id, store::RecallIndex::body(title)});
      for (int s = 0; s < 2; ++s) {
        db.execute("INSERT INTO slice_fts (rowid, body) VALUES (?, ?)",
                   {store::RecallIndex::sliceRowID(id, s), store::RecallIndex::body(zipf.text(rng, 20, 60))});
      }
      db.execute("INSERT INTO note (text, why, writer, created_at, kind, path) VALUES (?, '', 'bench', ?, 'note', '/')",
                 {zipf.text(rng, 15, 80), static_cast<double>(id)});
      notes.push_back(db.lastInsertRowid());
      store::RecallIndex::writeNote(db, notes.back());
    });
  }

  void undo(Corpus& c) {
    if (next == 0) return;
    c.store->db().write([&](sql::Connection& db) {
      for (std::int64_t id = c.moments + 1; id < next; ++id) {
        store::RecallIndex::deleteMoment(db, id);
        db.execute("DELETE FROM moment WHERE id = ?", {id});
      }
      for (const auto n : notes) {
        store::RecallIndex::deleteNote(db, n);
        db.execute("DELETE FROM note WHERE id = ?", {n});
      }
    });
    next = 0;
    notes.clear();
  }
};

// Appends one line to the file QUORVAN_BENCH_ANSWERS names, when it names one: the
// answers of a run, to compare two builds' answers on one corpus.
inline void recordAnswer(const std::string& line) {
  const char* path = std::getenv("QUORVAN_BENCH_ANSWERS");
  if (path == nullptr || *path == '\0') return;
  std::FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  std::fputs((line + "\n").c_str(), f);
  std::fclose(f);
}

// 0: rare words (ranks past 5,000), 1: the commonest words (top 20), 2: one of each.
inline std::string queryOf(int shape, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> common(0, 19), rare(5000, kVocabulary - 1);
  switch (shape) {
    case 0: return word(rare(rng)) + " " + word(rare(rng));
    case 1: return word(common(rng)) + " " + word(common(rng));
    default: return word(common(rng)) + " " + word(rare(rng));
  }
}

}  // namespace quorvan::bench
