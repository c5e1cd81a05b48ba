// The search tool end to end, as an agent sees it: a tools/call line written to the
// real quorvan-mcp process, one gateway request over the socket to a gateway serving
// the shared recall corpus (RecallCorpus.h) through the daemon's read door and its
// combined search, the cards hydrated, sent back and rendered as text, and the reply
// line read. Counters are p50/p95/p99 in milliseconds for rare-word, common-word and
// mixed queries. Run at the headline scale with QUORVAN_BENCH_MOMENTS=1000000.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "QuorvanDaemon/Gateway/GatewayDoors.h"
#include "QuorvanDaemon/Gateway/Search/CombinedSearch.h"
#include "QuorvanDaemon/Gateway/Service/XPCService.h"
#include "QuorvanEngine/Recall/FtsQuoting.h"
#include "QuorvanEngine/Recall/KeywordEngine.h"
#include "QuorvanEngine/Recall/Recall.h"
#include "QuorvanEngineStore/RecallIndex.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanKit/MCPGatewayName.h"
#include "QuorvanTransport/GatewayWire.h"
#include "RecallCorpus.h"

namespace {

using namespace quorvan;
using namespace quorvan::bench;
namespace gw = quorvan::transport::GatewayWire;

// The gateway over the corpus, on a socket in a scratch runtime folder.
struct SearchGateway {
  std::filesystem::path runtime;
  std::string name = kit::MCPGatewayName::testPrefix() + "bench";
  std::shared_ptr<daemon::GatewayDoors> doors;
  std::unique_ptr<daemon::XPCService> service;

  SearchGateway() {
    Corpus& c = corpus();
    runtime = c.dir / "runtime";
    std::filesystem::create_directories(gw::socketFolder(runtime.string()));
    daemon::GatewayRead read;
    read.reader = c.store;
    read.notesReader = c.notes;
    auto search = std::make_shared<daemon::CombinedSearch>(2, engine::Tuning(), c.notes);
    read.rank = [search](const std::string& q, engine::Instant now, engine::DataReader& reader,
                         engine::TimeWindow window) { return search->rank(q, now, reader, window); };
    const double now = static_cast<double>(c.moments * 30 + 3600);
    doors = std::make_shared<daemon::GatewayDoors>(daemon::GatewayDoors{
        std::move(read), std::nullopt, std::nullopt, {},
        daemon::GatewayDiagnostic(std::make_shared<daemon::ClientLineBudget>(20, 40, 1)),
        [now] { return engine::Instant(now); }});
    daemon::ClientAuth auth;
    auth.ownUid = ::getuid();
    service = std::make_unique<daemon::XPCService>(daemon::XPCService::Options{
        gw::socketPath(runtime.string(), name),
        [d = doors](const wire::GatewayRequest& r) { return d->handle(r); }, auth, nullptr,
        [](const transport::PeerCredentials&) {
          daemon::PeerFacts facts;
          facts.validlySigned = true;
          facts.identifier = std::string(daemon::ClientAuth::family) + ".mcp";
          facts.uid = ::getuid();
          return facts;
        },
        {}});
    service->start();
  }
};

// quorvan-mcp as a child with its standard input and output on pipes.
class MCPProcess {
 public:
  explicit MCPProcess(const SearchGateway& gateway) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + gateway.runtime.string(),
                                    "QUORVAN_MCP_GATEWAY_FOR_TESTS=" + gateway.name, "HOME=" + gateway.runtime.string()};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = QUORVAN_MCP_BINARY;
    char* argv[] = {binary.data(), nullptr};
    if (::posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0)
      throw std::runtime_error("cannot start " + binary);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~MCPProcess() {
    ::close(to_);  // the end of input ends the server
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(from_);
  }

  // Writes one line and reads the reply line.
  Json ask(const Json& message) {
    const std::string line = message.dump() + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string reply = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return Json::parse(reply);
      }
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("quorvan-mcp closed its output");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

// One gateway for the whole program: its socket name is fixed.
SearchGateway& searchGateway() {
  static SearchGateway gateway;
  return gateway;
}

// The three query shapes of queryOf, timed by the clock on the wall in milliseconds.
void byShape(benchmark::internal::Benchmark* b) {
  b->ArgName("rare0_common1_mixed2")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void mcpSearch(benchmark::State& state, bool writing) {
  SearchGateway& gateway = searchGateway();
  CorpusWrites writes;
  MCPProcess mcp(gateway);
  mcp.ask({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
           {"params", {{"protocolVersion", "2024-11-05"}, {"clientInfo", {{"name", "bench"}}}}}});
  std::mt19937_64 rng(21);
  std::vector<double> millis;
  std::int64_t id = 1, empty = 0;
  // CPU the gateway's process spends a search (its threads together, the writes
  // between searches left out): steadier than the wall time on a loaded machine.
  double cpuMillis = 0;
  const auto cpuNow = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
  };
  // Each search by what the store has met of it before, since it last changed: one of
  // its words never asked (every count of that word is made afresh), the words asked but
  // never together, or the same words asked before.
  std::set<std::string> wordsAsked, queriesAsked;
  std::map<std::string, std::vector<double>> byFirstSight;
  for (auto _ : state) {
    const std::string query = queryOf(static_cast<int>(state.range(0)), rng);
    const auto words = engine::Match::words(query).terms;
    std::string sight = queriesAsked.contains(query) ? "asked_before" : "words_asked_apart";
    for (const auto& w : words)
      if (!wordsAsked.contains(w)) sight = "a_word_new";
    if (!writing) {
      wordsAsked.insert(words.begin(), words.end());
      queriesAsked.insert(query);
    }
    const Json call = {{"jsonrpc", "2.0"},
                       {"id", id++},
                       {"method", "tools/call"},
                       {"params", {{"name", "search"}, {"arguments", {{"query", query}}}}}};
    if (writing) {
      state.PauseTiming();
      writes.once(corpus());
      state.ResumeTiming();
    }
    const double cpuStart = cpuNow();
    const auto start = std::chrono::steady_clock::now();
    Json reply = mcp.ask(call);
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    cpuMillis += cpuNow() - cpuStart;
    byFirstSight[sight].push_back(millis.back());
    const auto& result = reply["result"];
    if (result.value("isError", false)) {
      state.SkipWithError(result["content"][0]["text"].get<std::string>().c_str());
      break;
    }
    const auto text = result["content"][0]["text"].get<std::string>();
    if (text.rfind("No matches", 0) == 0) ++empty;
    if (!writing) recordAnswer("mcp " + call["params"]["arguments"]["query"].get<std::string>() + " → " + text);
  }
  writes.undo(corpus());
  state.counters["p50_ms"] = percentile(millis, 0.50);
  state.counters["p95_ms"] = percentile(millis, 0.95);
  state.counters["p99_ms"] = percentile(millis, 0.99);
  state.counters["cpu_ms_per_search"] = millis.empty() ? 0 : cpuMillis / static_cast<double>(millis.size());
  if (!writing) {
    for (const auto& [sight, ms] : byFirstSight) {
      state.counters[sight + "_searches"] = static_cast<double>(ms.size());
      state.counters[sight + "_p50_ms"] = percentile(ms, 0.50);
      state.counters[sight + "_p95_ms"] = percentile(ms, 0.95);
    }
  }
  state.counters["no_card_replies"] = static_cast<double>(empty);
  state.counters["moments"] = static_cast<double>(corpus().moments);
}
void BM_MCPSearchEndToEnd(benchmark::State& state) { mcpSearch(state, false); }
BENCHMARK(BM_MCPSearchEndToEnd)->Apply(byShape)->Iterations(200);

// The same as a running daemon meets it: a moment and a note are written before each
// search (outside the timing), so no count the store remembers still holds.
void BM_MCPSearchWhileWriting(benchmark::State& state) { mcpSearch(state, true); }
BENCHMARK(BM_MCPSearchWhileWriting)->Apply(byShape)->Iterations(100);

// Times each call of a stage into `stages` under its name, in milliseconds.
auto timer(std::map<std::string, std::vector<double>>& stages) {
  return [&stages](const std::string& name, auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    auto out = f();
    stages[name].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return out;
  };
}

// The keyword engine as the combined search builds it.
engine::KeywordEngine combinedKeyword(engine::NotesReader* notes) {
  auto keyword = engine::KeywordEngine(notes, 1.0, 2.0, 3.0, 0.0, 7, 2, 20, 100);
  keyword.coverageStopIDF = 2.0;
  return keyword;
}

// Where a search's time goes inside the daemon, stage by stage, for the same queries
// as BM_MCPSearchEndToEnd: the combined search's vocabulary check, the general
// recall's anchor, keyword tiers, screen-text search, people lookup and ranking, the
// named chats, and the read door as a whole (ranking and card hydration). p95 in
// milliseconds per stage; `door` is what the gateway adds to the MCP process's time.
void BM_SearchStages(benchmark::State& state) {
  SearchGateway& gateway = searchGateway();
  Corpus& c = corpus();
  auto& reader = *c.store;
  const engine::Recall recall{engine::Tuning()};
  const auto keyword = combinedKeyword(c.notes.get());
  const auto standard = engine::KeywordEngine::standard(c.notes.get());
  const auto window = engine::TimeWindow::unbounded();
  const engine::Instant now(static_cast<double>(c.moments * 30 + 3600));
  std::map<std::string, std::vector<double>> stages;
  std::mt19937_64 rng(21);
  const auto timed = timer(stages);
  for (auto _ : state) {
    const auto q = queryOf(static_cast<int>(state.range(0)), rng);
    timed("vocabulary", [&] { return keyword.contentWordCount(q, reader) >= 2 && keyword.coversWholeQuery(q, reader); });
    const auto anchor = timed("anchor", [&] { return recall.resolve(q, reader); });
    timed("moments", [&] { return standard.momentCandidates(q, reader, recall.tuning.gatherCap, window); });
    timed("notes", [&] { return standard.noteCandidates(q, reader, recall.tuning.gatherCap, window); });
    timed("screen_text", [&] { return reader.reelTextSearch(engine::Match::words(q), std::nullopt, std::nullopt, recall.tuning.gatherCap); });
    timed("people", [&] { return reader.resolvePerson(engine::Match::name(q), 4); });
    const auto candidates = timed("gather", [&] { return recall.gather(q, anchor, reader, c.notes.get(), std::nullopt, std::nullopt, now, window); });
    timed("ranker", [&] { return recall.ranker.rank(candidates, anchor, engine::Recall::classify(q), now, reader); });
    timed("chats", [&] {
      auto terms = engine::Match::name(q).terms;
      return terms.empty() ? std::vector<engine::ScoredID>{} : reader.resolveSessions(engine::Match::everyWord(terms), 7);
    });
    timed("door", [&] { return gateway.doors->read.recall(q, now, window); });
  }
  for (const auto& [name, millis] : stages) {
    state.counters[name + "_p50"] = percentile(millis, 0.50);
    state.counters[name + "_p95"] = percentile(millis, 0.95);
  }
}
BENCHMARK(BM_SearchStages)->Apply(byShape)->Iterations(100);

// Where a tier's time goes for the same queries as BM_SearchStages, each read on its
// own with no counts remembered (as after a write): the narrowing (boundScoring, which
// counts the words), the whole tier read (RecallIndex::matches), the slice tier's raw
// text of moments owed their cut, and the reads the ranking and the door make of the
// hits (chapters, times). p50 and p95 in milliseconds; `*_narrowed` counts the queries
// whose tier was scored over its newest rows only, `*_rewritten` those whose
// expression was narrowed to some of the words.
//
// After a write the first read of a tier pays twice: for its pages, which the reader
// has to read and decrypt again (another connection's commit empties its cache), and
// for its counts, which the store has to count again. `*_matches_again` is the same
// read once more in the same snapshot, its pages cached but its counts still unknown,
// and `*_matches_counted` the read with both; `*_pages_read` is the pages the first
// read brought into the cache, a query on average. `vocabulary_again` is the combined
// search's first question asked a second time, its counts remembered.
// Counts remembered for the length of one query, on the terms the store's own memory keeps them.
struct Remembered : store::RecallIndex::MatchCounts {
  std::map<std::pair<std::string, std::int64_t>, std::pair<std::int64_t, bool>> kept;
  std::optional<std::int64_t> known(const std::string& expression, std::int64_t fromRow, std::int64_t cap) override {
    const auto it = kept.find({expression, fromRow});
    if (it == kept.end()) return std::nullopt;
    if (it->second.second) return std::min(it->second.first, cap);
    if (it->second.first >= cap) return cap;
    return std::nullopt;
  }
  void learned(const std::string& expression, std::int64_t fromRow, std::int64_t cap, std::int64_t count) override {
    auto& k = kept[{expression, fromRow}];
    if (count < cap) k = {count, true};
    else if (!k.second) k.first = std::max(k.first, count);
  }
};

// Pages the connection read into its cache (the engine's cache misses) since the last call.
int pagesRead(sql::Connection& db) {
  int now = 0, highest = 0;
  sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_MISS, &now, &highest, 1);
  return now;
}

void tierCosts(benchmark::State& state, bool writing) {
  Corpus& c = corpus();
  CorpusWrites writes;
  const auto keyword = combinedKeyword(c.notes.get());
  auto& reader = *c.store;
  std::map<std::string, std::vector<double>> stages;
  std::map<std::string, double> routes;
  std::mt19937_64 rng(21);
  const auto window = engine::TimeWindow::unbounded();
  const auto timed = timer(stages);
  for (auto _ : state) {
    const auto q = queryOf(static_cast<int>(state.range(0)), rng);
    const auto words = engine::Match::words(q);
    std::vector<std::int64_t> hits;
    if (writing) {
      state.PauseTiming();
      writes.once(c);
      state.ResumeTiming();
    }
    // The combined search's first question: how many of the words are content words.
    timed("vocabulary", [&] { return keyword.contentWordCount(q, reader); });
    timed("vocabulary_again", [&] { return keyword.contentWordCount(q, reader); });
    c.store->db().read([&](sql::Connection& db) {
      for (const auto tier : {engine::RecallTier::slice, engine::RecallTier::title, engine::RecallTier::note}) {
        const std::string name = store::RecallIndex::table(tier);
        const auto bounded = timed(name + "_bound", [&] { return store::RecallIndex::boundScoring(db, tier, words); });
        routes[name + "_narrowed"] += bounded.lowestRowID ? 1 : 0;
        routes[name + "_rewritten"] += bounded.expression != words.string ? 1 : 0;
        pagesRead(db);
        const auto got = timed(name + "_matches", [&] {
          return store::RecallIndex::matches(db, tier, words, 100, window);
        });
        routes[name + "_pages_read"] += pagesRead(db);
        timed(name + "_matches_again", [&] { return store::RecallIndex::matches(db, tier, words, 100, window); });
        // The same read with every count already known, as between two writes.
        Remembered counts;
        store::RecallIndex::matches(db, tier, words, 100, window, store::RecallIndex::scoredRowBudget, &counts);
        timed(name + "_matches_counted", [&] {
          return store::RecallIndex::matches(db, tier, words, 100, window, store::RecallIndex::scoredRowBudget,
                                             &counts);
        });
        // The two walks over every row of a plain OR, each on its own: inside FTS5 over
        // every row, or led by the rarest word's rows (empty when it cannot prove its rows
        // the best).
        const auto known = store::RecallIndex::boundScoring(db, tier, words, store::RecallIndex::scoredRowBudget, &counts);
        if (!known.lowestRowID && known.phraseDocuments.size() >= 2) {
          std::int64_t sum = 0;
          for (const auto n : known.phraseDocuments) sum += n;
          const auto rarest = *std::min_element(known.phraseDocuments.begin(), known.phraseDocuments.end());
          const std::string share = static_cast<double>(rarest) * store::RecallIndex::ledRowCost > static_cast<double>(sum)
                                        ? "_even"
                                        : "_uneven";
          timed(name + share + "_scan", [&] { return store::RecallIndex::scannedRows(db, tier, known, 100, window).has_value(); });
          const bool led = timed(name + share + "_led", [&] {
            return store::RecallIndex::rarestLedRows(db, tier, known, 100, window).has_value();
          });
          routes[name + share + "_led_proved"] += led ? 1 : 0;
          // Each query's share and the two walks' times, one line a query, when asked for.
          if (std::getenv("QUORVAN_BENCH_WALKS"))
            std::fprintf(stderr, "walk %d %s %.4f %.3f %.3f %d\n", static_cast<int>(state.range(0)), name.c_str(),
                         static_cast<double>(rarest) / static_cast<double>(std::max<std::int64_t>(sum, 1)),
                         stages[name + share + "_scan"].back(), stages[name + share + "_led"].back(), led ? 1 : 0);
          routes[name + share + "_queries"] += 1;
        }
        // The narrowing's counts one by one, as boundScoring takes them for common words.
        const std::int64_t budget = store::RecallIndex::scoredRowBudget;
        std::vector<std::string> each;
        for (const auto& term : words.terms) each.push_back(engine::FtsQuoting::anyOf({term}));
        timed(name + "_count_budget", [&] {
          std::int64_t n = 0;
          for (const auto& e : each) n += store::RecallIndex::countUpTo(db, tier, e, budget + 1, store::RecallIndex::anyRow);
          return n;
        });
        timed(name + "_count_wide", [&] {
          return store::RecallIndex::countUpTo(db, tier, each.front(),
                                               budget * store::RecallIndex::wideScoringFactor + 1,
                                               store::RecallIndex::anyRow);
        });
        timed(name + "_newest", [&] { return store::RecallIndex::newestRows(db, tier, each, budget).first.value_or(0); });
        if (words.terms.size() >= 2) {
          timed(name + "_count_every", [&] {
            return store::RecallIndex::countUpTo(db, tier, engine::Match::everyWord(words.terms).string, budget + 1,
                                                 store::RecallIndex::anyRow);
          });
        }
        if (tier != engine::RecallTier::note)
          for (const auto& m : got) hits.push_back(m.owner);
      }
      timed("uncut", [&] { return store::RecallIndex::uncutMatches(db, words, 100, window); });
      return 0;
    });
    timed("chapters", [&] { return reader.chapterOfMoments(hits); });
    timed("times", [&] { return reader.momentTimes(hits); });
  }
  for (const auto& [name, millis] : stages) {
    state.counters[name + "_p50"] = percentile(millis, 0.50);
    state.counters[name + "_p95"] = percentile(millis, 0.95);
  }
  for (const auto& [name, n] : routes)
    state.counters[name] = name.ends_with("_pages_read") ? n / static_cast<double>(state.iterations()) : n;
  writes.undo(c);
}
void BM_TierCosts(benchmark::State& state) { tierCosts(state, false); }
BENCHMARK(BM_TierCosts)->Apply(byShape)->Iterations(100);

// The same after a moment and a note written before each query (outside the timing):
// every reader's pages and every remembered count start again.
void BM_TierCostsWhileWriting(benchmark::State& state) { tierCosts(state, true); }
BENCHMARK(BM_TierCostsWhileWriting)->Apply(byShape)->Iterations(50);

// The ranking check: for 50 queries of each shape (the same words as the searches
// above), the best 20 rows of each tier as RecallIndex::matches keeps them, beside the
// statement's scoring of every row the bounded expression matches (recall_bm25_top,
// ORDER BY the score, ties by rowid). `differing_queries` counts the queries whose rows,
// order or scores (to the bit) differ: 0 is the only right answer.
void BM_RankingCheck(benchmark::State& state) {
  Corpus& c = corpus();
  std::int64_t differing = 0, compared = 0;
  for (auto _ : state) {
    std::mt19937_64 rng(21);
    c.store->db().read([&](sql::Connection& db) {
      for (int q = 0; q < 50; ++q) {
        const auto words = engine::Match::words(queryOf(static_cast<int>(state.range(0)), rng));
        for (const auto tier : {engine::RecallTier::slice, engine::RecallTier::title, engine::RecallTier::note}) {
          const auto bounded = store::RecallIndex::boundScoring(db, tier, words);
          const std::string t = store::RecallIndex::table(tier);
          // A limit no match reaches: every row scored in full, nothing passed over.
          std::string score = "recall_bm25_top(" + t + ", ?";
          sql::Arguments args{std::int64_t{1} << 40};
          for (const auto n : bounded.phraseDocuments) {
            score += ", ?";
            args.emplace_back(n);
          }
          std::string sql = "SELECT rowid, -" + score + ") AS s FROM " + t + " WHERE " + t + " MATCH ?";
          args.emplace_back(bounded.expression);
          if (bounded.lowestRowID) {
            sql += " AND rowid >= ?";
            args.emplace_back(*bounded.lowestRowID);
          }
          args.emplace_back(std::int64_t{20});
          std::vector<std::pair<std::int64_t, double>> want;
          db.forEach(sql + " ORDER BY s DESC, rowid ASC LIMIT ?", args, [&](const sql::Row& r) {
            const auto row = r.get<std::int64_t>(0);
            want.emplace_back(tier == engine::RecallTier::slice ? store::RecallIndex::owner(row) : row, r.get<double>(1));
          });
          const auto got = store::RecallIndex::matches(db, tier, words, 20, engine::TimeWindow::unbounded());
          bool same = got.size() == want.size();
          for (std::size_t i = 0; same && i < got.size(); ++i)
            same = got[i].owner == want[i].first && got[i].score == want[i].second;
          ++compared;
          if (!same) ++differing;
        }
      }
      return 0;
    });
  }
  state.counters["differing_queries"] = static_cast<double>(differing);
  state.counters["compared"] = static_cast<double>(compared);
}
BENCHMARK(BM_RankingCheck)
    ->ArgName("rare0_common1_mixed2")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
