// SQLite fixtures for the transcript lane: a store over a real database file opened
// read-only and without a key through the SQL layer (the seam's test implementation),
// and a helper that builds such files with plain SQL.
#pragma once

#include "QuorvanFoundations/Text.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QuorvanEngine/Transcripts/SQLiteTranscriptStore.h"
#include "QuorvanEngine/Transcripts/internal/TranscriptJson.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanSQL/SQLError.h"

namespace quorvan::engine::testing {

class SqlFileDatabase : public SQLiteReadOnlyDatabase {
 public:
  explicit SqlFileDatabase(sql::Connection& c) : c_(c) {}
  int queries = 0;
  std::optional<std::vector<SQLiteRow>> query(const std::string& text, const std::vector<SQLiteValue>& args) override {
    ++queries;
    sql::Arguments bound;
    for (const auto& a : args) {
      std::visit(
          [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::int64_t> || std::is_same_v<V, double>)
              bound.emplace_back(v);
            else if constexpr (std::is_same_v<V, SQLiteValue::Text>)
              bound.emplace_back(v.value);
            else if constexpr (std::is_same_v<V, SQLiteValue::Blob>)
              bound.emplace_back(sql::Blob(v.bytes.begin(), v.bytes.end()));
            else
              bound.emplace_back(nullptr);
          },
          a.storage());
    }
    try {
      std::vector<SQLiteRow> out;
      for (const auto& row : c_.query(text, bound)) {
        SQLiteRow cells;
        for (std::size_t i = 0; i < row.size(); ++i) {
          const auto& s = row.value(i).storage();
          if (auto n = std::get_if<std::int64_t>(&s))
            cells.push_back(SQLiteValue::integer(*n));
          else if (auto d = std::get_if<double>(&s))
            cells.push_back(SQLiteValue::real(*d));
          else if (auto t = std::get_if<std::string>(&s))
            cells.push_back(SQLiteValue::text(*t));
          else if (auto b = std::get_if<sql::Blob>(&s)) {
            std::string bytes(b->begin(), b->end());
            cells.push_back(text::isValidUtf8(bytes) ? SQLiteValue::text(bytes) : SQLiteValue::blob(bytes));
          } else
            cells.push_back(SQLiteValue::null());
        }
        out.push_back(std::move(cells));
      }
      return out;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

 private:
  sql::Connection& c_;
};

class SqlFileTranscriptStore : public SQLiteTranscriptStore {
 public:
  SqlFileTranscriptStore(std::string tool, std::filesystem::path path) : tool_(std::move(tool)), path_(std::move(path)) {}
  int opens = 0;
  std::string tool() const override { return tool_; }
  std::optional<std::string> databasePath() override {
    if (!std::filesystem::exists(path_)) return std::nullopt;
    return path_.string();
  }
  bool withDatabase(const std::function<void(SQLiteReadOnlyDatabase&)>& body) override {
    std::unique_ptr<sql::Connection> c;
    try {
      c = sql::Connection::open(path_.string(), sql::OpenFlags{.readOnly = true, .create = false});
    } catch (const std::exception&) {
      return false;
    }
    ++opens;
    SqlFileDatabase db(*c);
    body(db);
    return true;
  }

 private:
  std::string tool_;
  std::filesystem::path path_;
};

// Runs statements on a writable database file (created when missing), in one
// transaction: a commit per row made a fixture of a few thousand rows take seconds.
inline void runSql(const std::filesystem::path& path, const std::vector<std::string>& statements,
                   const std::vector<sql::Arguments>& args = {}) {
  auto c = sql::Connection::open(path.string());
  c->transaction([&](sql::Connection& tx) {
    for (std::size_t i = 0; i < statements.size(); ++i) tx.execute(statements[i], i < args.size() ? args[i] : sql::Arguments{});
  });
}

}  // namespace quorvan::engine::testing
