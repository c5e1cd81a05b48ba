#include "QuorvanEngineStore/Notes/EncryptedRecallServeStore.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>

#include "QuorvanEngine/Trace.h"
#include "QuorvanEngineStore/internal/StoreColumns.h"

namespace quorvan::store {

using engine::Instant;
using sql::Connection;
using sql::Row;

namespace {

double lowerBound(std::optional<Instant> since) {
  return since ? since->seconds : std::numeric_limits<double>::lowest();
}

// The counts over a window take only serves whose time is a date (MomentTimes): a time
// of 9.2e18, or a word (which SQLite sorts above every number), is no serve in any
// window; the ledger's start names such a row in health.
constexpr const char* kLate =
    "WITH late(target) AS ("
    "SELECT DISTINCT (SELECT s.rowid FROM recall_serve s "
    "WHERE s.slot = 'recall' AND s.session = f.parent AND s.id = m.id AND s.served_at <= m.opened_at "
    "ORDER BY s.served_at DESC, s.rowid DESC LIMIT 1) "
    "FROM recall_open_miss m JOIN session_facts f ON f.tool = ? AND f.session = m.session AND f.parent IS NOT NULL) ";

constexpr const char* kOpenedColumns =
    "SUM(CASE WHEN opened_at IS NOT NULL AND opened_by = ? THEN 1 ELSE 0 END) AS opened, "
    "SUM(CASE WHEN (opened_at IS NOT NULL AND opened_by IS NOT NULL AND opened_by != ?) OR "
    "(opened_at IS NULL AND rowid IN (SELECT target FROM late)) THEN 1 ELSE 0 END) AS subagent_opened, "
    "SUM(CASE WHEN opened_at IS NOT NULL AND opened_by IS NULL THEN 1 ELSE 0 END) AS unknown_opened ";

std::int64_t sum(const Row& r, const char* column) { return r.get<std::optional<std::int64_t>>(column).value_or(0); }

void trace(std::string message) {
  engine::Trace::log("store", [&] { return message; });
}

}  // namespace

ServeLogLane::ServeLogLane() : worker_([this] { run(); }) {}

ServeLogLane::~ServeLogLane() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void ServeLogLane::async(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> g(lock_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void ServeLogLane::sync(const std::function<void()>& work) {
  std::packaged_task<void()> task(work);
  auto done = task.get_future();
  async([&task] { task(); });
  done.get();
}

void ServeLogLane::drain() {
  sync([] {});
}

void ServeLogLane::run() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> g(lock_);
      wake_.wait(g, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything queued has run
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

EncryptedRecallServeStore::EncryptedRecallServeStore(std::shared_ptr<sql::DatabaseWriter> data,
                                                     std::shared_ptr<ServeLogLane> lane)
    : data_(std::move(data)), lane_(lane ? std::move(lane) : std::make_shared<ServeLogLane>()) {}

template <class F>
auto EncryptedRecallServeStore::onLane(F&& fn) -> decltype(fn()) {
  using R = decltype(fn());
  if constexpr (std::is_void_v<R>) {
    lane_->sync([&] { fn(); });
  } else {
    std::optional<R> out;
    lane_->sync([&] { out.emplace(fn()); });
    return std::move(*out);
  }
}

void EncryptedRecallServeStore::drain() { lane_->drain(); }

void EncryptedRecallServeStore::serve(const std::optional<std::string>& session, const std::optional<std::string>& scope,
                                      const std::vector<std::string>& ids,
                                      const std::optional<std::vector<std::string>>& foundBy, Instant now) {
  if (ids.empty()) return;
  std::vector<sql::Arguments> rows;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    sql::Value found;
    if (foundBy && i < foundBy->size()) found = sql::Value((*foundBy)[i]);
    rows.push_back({now.seconds, "recall", session, scope, static_cast<std::int64_t>(i + 1), engine::RecallKind::of(ids[i]),
                    ids[i], found});
  }
  lane_->async([data = data_, rows = std::move(rows)] {
    try {
      data->write([&](Connection& c) {
        for (const auto& args : rows)
          c.execute(
              "INSERT INTO recall_serve (served_at, slot, session, scope, pos, kind, id, opened_at, found_by) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?)",
              args);
      });
    } catch (const std::exception& e) {
      trace("recall_serve insert failed (" + std::to_string(rows.size()) + " rows): " + e.what());
    }
  });
}

void EncryptedRecallServeStore::stampOpened(const std::string& id, const std::string& session,
                                            const std::optional<std::string>& subagent, Instant now) {
  const std::string opener = engine::RecallOpenedBy::of(subagent);
  const bool byMain = !subagent;
  lane_->async([data = data_, id, session, opener, byMain, now] {
    try {
      data->write([&](Connection& c) {
        c.execute(
            "UPDATE recall_serve SET opened_at = COALESCE(opened_at, ?), opened_by = ? WHERE rowid = ("
            "SELECT rowid FROM recall_serve WHERE id = ? AND session = ? "
            "AND (opened_at IS NULL OR (? AND opened_by IS NOT NULL AND opened_by != ?)) "
            "ORDER BY served_at DESC, rowid DESC LIMIT 1)",
            {now.seconds, opener, id, session, byMain, std::string(engine::RecallOpenedBy::main)});
        if (byMain && c.changes() == 0)
          c.execute("INSERT INTO recall_open_miss (opened_at, session, id) VALUES (?, ?, ?)", {now.seconds, session, id});
      });
    } catch (const std::exception& e) {
      trace(std::string("recall_serve stamp failed: ") + e.what());
    }
  });
}

void EncryptedRecallServeStore::serveNow(const std::optional<std::string>& session, const std::optional<std::string>& scope,
                                         const std::string& kind, const std::string& id, Instant now) {
  lane_->async([data = data_, session, scope, kind, id, now] {
    try {
      data->write([&](Connection& c) {
        c.execute(
            "INSERT INTO recall_serve (served_at, slot, session, scope, pos, kind, id, opened_at) "
            "VALUES (?, ?, ?, ?, 1, ?, ?, NULL)",
            {now.seconds, "now", session, scope, kind, id});
      });
    } catch (const std::exception& e) {
      trace(std::string("recall_serve now-row insert failed: ") + e.what());
    }
  });
}

void EncryptedRecallServeStore::stampNowOpened(const std::string& key, const std::string& session,
                                               const std::optional<std::string>& subagent, Instant now) {
  const std::string opener = engine::RecallOpenedBy::of(subagent);
  const bool byMain = !subagent;
  onLane([&] {
    try {
      data_->write([&](Connection& c) {
        c.execute(
            "UPDATE recall_serve SET opened_at = COALESCE(opened_at, ?), opened_by = ? "
            "WHERE slot = ? AND id = ? AND session = ? "
            "AND (opened_at IS NULL OR (? AND opened_by IS NOT NULL AND opened_by != ?))",
            {now.seconds, opener, "now", key, session, byMain, std::string(engine::RecallOpenedBy::main)});
      });
    } catch (const std::exception& e) {
      trace(std::string("recall_serve now-row stamp failed: ") + e.what());
    }
    return 0;
  });
}

std::set<std::string> EncryptedRecallServeStore::nowOpened(const std::string& session) {
  return data_->read([&](Connection& c) {
    std::set<std::string> out;
    c.forEach(
        "SELECT DISTINCT id FROM recall_serve WHERE slot = ? AND session = ? AND opened_at IS NOT NULL "
        "AND (opened_by IS NULL OR opened_by = ?)",
        {"now", session, "main"}, [&](const Row& r) { out.insert(r.get<std::string>(0)); });
    return out;
  });
}

engine::RecallTotals EncryptedRecallServeStore::totals(std::optional<Instant> since) {
  const double bound = lowerBound(since);
  return onLane([&] {
    return data_->read([&](Connection& c) {
      engine::RecallTotals t;
      auto row = c.queryOne(std::string(kLate) + "SELECT COUNT(*) AS shown, COUNT(DISTINCT id) AS distinct_ids, " +
                                kOpenedColumns + "FROM recall_serve WHERE served_at >= ? AND served_at < 253402214400 AND slot = ?",
                            {"cursor", "main", "main", bound, "recall"});
      if (row) {
        t.shown = sum(*row, "shown");
        t.distinct = sum(*row, "distinct_ids");
        t.opened = sum(*row, "opened");
        t.subagentOpened = sum(*row, "subagent_opened");
        t.unknownOpened = sum(*row, "unknown_opened");
      }
      t.promptsWithCards = c.scalar<std::int64_t>(
                                "SELECT COUNT(*) FROM (SELECT DISTINCT session, served_at "
                                "FROM recall_serve WHERE served_at >= ? AND served_at < 253402214400 AND slot = ?)",
                                {bound, "recall"})
                               .value_or(0);
      // Row by row: the ledger starts at its earliest serve whose time reads as one; a serve
      // whose time is a word (or no date) an old build wrote is left out and named in health.
      std::optional<double> start;
      StoreColumns::eachReadable(c, "recall_serve", "SELECT id, served_at FROM recall_serve", {}, [&](const Row& r) {
        const double at = StoreColumns::storedTime(r, "served_at").seconds;
        if (!start || at < *start) start = at;
      });
      if (start) t.ledgerStart = Instant(*start);
      return t;
    });
  });
}

std::map<std::string, engine::RecallFoundByTotals> EncryptedRecallServeStore::foundByTotals(std::optional<Instant> since) {
  const double bound = lowerBound(since);
  return onLane([&] {
    return data_->read([&](Connection& c) {
      std::map<std::string, engine::RecallFoundByTotals> out;
      c.forEach(std::string(kLate) + "SELECT COALESCE(found_by, ?) AS f, COUNT(*) AS shown, COUNT(DISTINCT id) AS distinct_ids, " +
                    kOpenedColumns + "FROM recall_serve WHERE served_at >= ? AND served_at < 253402214400 AND slot = ? GROUP BY f",
                {"cursor", "unknown", "main", "main", bound, "recall"}, [&](const Row& r) {
                  out[r.get<std::string>("f")] = {sum(r, "shown"), sum(r, "distinct_ids"), sum(r, "opened"),
                                                  sum(r, "subagent_opened"), sum(r, "unknown_opened")};
                });
      return out;
    });
  });
}

std::vector<engine::RecallServeRow> EncryptedRecallServeStore::serves() {
  return onLane([&] {
    return data_->read([&](Connection& c) {
      std::vector<engine::RecallServeRow> out;
      StoreColumns::eachReadable(c, "recall_serve", "SELECT * FROM recall_serve ORDER BY served_at ASC, rowid ASC", {},
                                 [&](const Row& r) {
        engine::RecallServeRow row;
        row.servedAt = StoreColumns::storedTime(r, "served_at");
        row.slot = r.get<std::string>("slot");
        row.session = r.get<std::optional<std::string>>("session");
        row.scope = r.get<std::optional<std::string>>("scope");
        row.pos = r.get<std::int64_t>("pos");
        row.kind = r.get<std::string>("kind");
        row.id = r.get<std::string>("id");
        if (auto o = r.get<std::optional<double>>("opened_at")) row.openedAt = Instant(*o);
        row.foundBy = r.get<std::optional<std::string>>("found_by");
        row.openedBy = r.get<std::optional<std::string>>("opened_by");
        out.push_back(std::move(row));
      });
      return out;
    });
  });
}

engine::RecallNowTotals EncryptedRecallServeStore::nowTotals(std::optional<Instant> since) {
  const double bound = lowerBound(since);
  return onLane([&] {
    return data_->read([&](Connection& c) {
      engine::RecallNowTotals t;
      auto row = c.queryOne(
          "SELECT COUNT(*) AS shown, "
          "SUM(CASE WHEN opened_at IS NOT NULL AND opened_by = ? THEN 1 ELSE 0 END) AS opened, "
          "SUM(CASE WHEN opened_at IS NOT NULL AND opened_by IS NOT NULL AND opened_by != ? THEN 1 ELSE 0 END) AS subagent_opened, "
          "SUM(CASE WHEN opened_at IS NOT NULL AND opened_by IS NULL THEN 1 ELSE 0 END) AS unknown_opened "
          "FROM recall_serve WHERE served_at >= ? AND served_at < 253402214400 AND slot = ?",
          {"main", "main", bound, "now"});
      if (row) t = {sum(*row, "shown"), sum(*row, "opened"), sum(*row, "subagent_opened"), sum(*row, "unknown_opened")};
      return t;
    });
  });
}

}  // namespace quorvan::store
