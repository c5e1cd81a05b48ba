// Harness: what the keyword search does for a frozen set of queries on an unkeyed copy of
// a store, kept as an Artifact: what it shows at the top, everything it matches below the
// cut, which moments hold each query literally, and fingerprints of the tables a line
// backfill must leave alone. The gate compares two artifacts; the rehearsal verbs read a
// baseline to choose what to damage. Static operations, for a rehearsal driver on copies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvan::sql {
class DatabaseWriter;
}

namespace quorvan::backfill {

struct HitRecord {
  std::string kind;  // "moment" or "note"
  std::string id;
  std::string lane;
  std::string laneLabel;
  std::string unit;  // "slice", "momentTitle" or "note"
  double score = 0;
  friend bool operator==(const HitRecord&, const HitRecord&) = default;
};

struct QueryRecord {
  std::int64_t index = 0;
  std::string query;
  double coverage = 0;
  std::vector<HitRecord> top;
  std::vector<std::int64_t> matched;
  std::vector<std::string> matchedLanes;
  std::vector<std::string> literalLanes;
  std::optional<std::vector<std::int64_t>> literalMoments;
  std::optional<std::int64_t> literalMomentTotal;
  friend bool operator==(const QueryRecord&, const QueryRecord&) = default;
};

struct Artifact {
  std::string db;
  std::int64_t sliceCorpusSize = 0;
  std::int64_t cleanRows = 0;
  std::int64_t cleanChars = 0;
  std::string slicePoolHash;
  std::string rawTextHash;
  std::vector<QueryRecord> queries;
  friend bool operator==(const Artifact&, const Artifact&) = default;

  // JSON objects keyed by the field names; the two literal fields are left out when
  // absent, and a missing key of theirs decodes as absent (older artifacts). Every other
  // key is required: decoding throws without it.
  nlohmann::ordered_json toJson() const;
  static Artifact fromJson(const nlohmann::ordered_json& j);
};

class Harness {
 public:
  static constexpr std::int64_t literalMomentCap = 256;
  using Log = std::function<void(const std::string&)>;

  // One query per line of a UTF-8 file (split at bare line feeds, trimmed of blanks and
  // tabs; blank lines and "#" comments skipped). Throws when it cannot be read as UTF-8.
  static std::vector<std::string> queries(const std::string& path);
  // Opens the store file read-only without a key; every error propagates, nothing partial.
  static Artifact search(const std::string& dbPath, const std::vector<std::string>& queries, const Log& log = {});
  // Moment ids whose clean text holds `literal` byte for byte, ascending.
  static std::vector<std::int64_t> momentsHoldingLiteral(const std::string& literal, sql::DatabaseWriter& db);
  // FNV-1a 64 over "ref/slice/lo/hi/" of every moment_slice row in order.
  static std::string slicePoolHash(sql::DatabaseWriter& db);
  static std::string fmt(double value);
};

}  // namespace quorvan::backfill
