// EncryptedBrowseStore: the BrowseStore kept in the encrypted truth database, in the
// tables browse_term, browse_delta, browse_row and browse_gen that the store's schema
// ladder creates (browse_term holding, beside each word's list, the unions of short
// prefixes under BrowseIndex::unionTerm, which a range read takes in place of the
// prefix's lists). Each kind has a plain copy (named by the kind) and an alternate
// copy (the kind followed by "~b"); the flag row "<kind>~live" says which one readers
// use. A republish fills the copy readers do not use, in writes of at most 1000
// items, then flips the flag and raises the generation in one small write, so readers
// see the old index or the new one, never a half-written one.
//
// Every read resolves the live copy, the generation and its rows in one read
// transaction; every write is one write transaction (a republish several). Safe from
// any thread; callers run at most one republish, replace, append or retire of a kind
// at a time. browseCounted's `page` runs inside the read and must not call the store.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "QuorvanRecall/Browse/BrowseStore.h"
#include "QuorvanSQL/Connection.h"
#include "QuorvanSQL/DatabaseWriter.h"

namespace quorvan::store {
class EncryptedDataStore;
class RepublishTimings;
}  // namespace quorvan::store

namespace quorvan::recall {

class EncryptedBrowseStore final : public BrowseStore {
 public:
  static constexpr std::int64_t chunk = 1000;

  // `timings`, when given, must outlive the store.
  explicit EncryptedBrowseStore(std::shared_ptr<sql::DatabaseWriter> truth, store::RepublishTimings* timings = nullptr);
  // Over an open encrypted store's truth database, with its republish timings.
  explicit EncryptedBrowseStore(const store::EncryptedDataStore& store);

  std::int64_t browseReplace(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                             const std::vector<BrowseTermBlob>& terms) override;
  std::int64_t browseRepublish(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                               const std::vector<BrowseTermBlob>& terms) override;
  void browseStageBegin(const std::string& kind) override;
  void browseStage(const std::string& kind, std::span<const BrowseRowRecord> rows,
                   std::span<const BrowseTermBlob> terms) override;
  std::int64_t browsePromote(const std::string& kind) override;
  void browseRetire(const std::string& kind) override;
  bool browseRetireSome(const std::string& kind, std::int64_t batches) override;
  std::int64_t browseAppend(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                            const std::vector<BrowsePosting>& postings, const std::vector<std::int64_t>& dead) override;
  BrowseRange browseRange(const std::string& kind, const std::string& prefix) override;
  BrowseFetched browseFetch(const std::string& kind, const std::vector<std::int64_t>& rids) override;
  BrowseCounted browseCounted(const std::string& kind, const std::vector<std::string>& prefixes,
                              const Page& page) override;

  // Removes both copies of a kind and its live flag, batch by batch; the generation
  // row stays, so a later build goes on counting.
  void browseForget(const std::string& kind);
  struct TableBytes {
    std::string table;
    std::int64_t bytes = -1;  // -1 when the page statistics cannot be read
    std::int64_t rows = 0;
  };
  std::vector<TableBytes> browseTableBytes();

  // Helpers that work inside the caller's transaction.
  static std::string copyName(const std::string& kind, bool pending) { return pending ? kind + "~b" : kind; }
  static std::optional<std::int64_t> storedGen(sql::Connection& db, const std::string& kind);
  static bool liveIsAlternate(sql::Connection& db, const std::string& kind);
  static std::int64_t generation(sql::Connection& db, const std::string& kind);
  static std::int64_t bumpGeneration(const std::string& kind, sql::Connection& db);
  static void clearCopy(sql::Connection& db, const std::string& copy);
  static void insertCopy(sql::Connection& db, const std::string& copy, std::span<const BrowseRowRecord> rows,
                         std::span<const BrowseTermBlob> terms);
  static BrowseRange range(sql::Connection& db, const std::string& copy, const std::string& prefix,
                           std::int64_t generation);
  static std::vector<BrowseRowRecord> pageRows(sql::Connection& db, const std::string& copy,
                                               const std::vector<std::int64_t>& rids);
  static sql::Arguments browseRowArguments(const std::string& copy, const BrowseRowRecord& row);

 private:
  std::string liveCopy(sql::Connection& db, const std::string& kind) const;
  void retire(const std::string& copy, bool timed);
  // One chunk's delete (a write of its own); false once the copy holds nothing more.
  bool retireBatch(const std::string& copy, bool timed);
  // The copy a staged republish writes into: the one readers are not reading.
  std::string stagingCopy(const std::string& kind);

  std::shared_ptr<sql::DatabaseWriter> truth_;
  store::RepublishTimings* timings_ = nullptr;
};

}  // namespace quorvan::recall
