// MemoryBrowseStore: the BrowseStore that keeps every kind's browse index in process
// memory. The text index works against one until it is bound to the persisted store.
// There are no alternate copies: a republish is a replace and retiring does nothing.
//
// One non-reentrant lock serialises every operation; browseCounted's `page` runs
// under it and must not call the store.
#pragma once

#include <map>
#include <mutex>

#include "QuorvanRecall/Browse/BrowseStore.h"

namespace quorvan::recall {

class MemoryBrowseStore final : public BrowseStore {
 public:
  std::int64_t browseReplace(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                             const std::vector<BrowseTermBlob>& terms) override;
  std::int64_t browseRepublish(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                               const std::vector<BrowseTermBlob>& terms) override;
  void browseStageBegin(const std::string& kind) override;
  void browseStage(const std::string& kind, std::span<const BrowseRowRecord> rows,
                   std::span<const BrowseTermBlob> terms) override;
  std::int64_t browsePromote(const std::string& kind) override;
  void browseRetire(const std::string&) override {}
  std::int64_t browseAppend(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                            const std::vector<BrowsePosting>& postings, const std::vector<std::int64_t>& dead) override;
  BrowseRange browseRange(const std::string& kind, const std::string& prefix) override;
  BrowseFetched browseFetch(const std::string& kind, const std::vector<std::int64_t>& rids) override;
  BrowseCounted browseCounted(const std::string& kind, const std::vector<std::string>& prefixes,
                              const Page& page) override;

 private:
  BrowseRange rangeLocked(const std::string& kind, const std::string& prefix, std::int64_t g) const;
  std::vector<BrowseRowRecord> fetchLocked(const std::string& kind, const std::vector<std::int64_t>& rids) const;
  std::int64_t generationLocked(const std::string& kind) const;

  struct Staged {
    std::map<std::int64_t, BrowseRowRecord> rows;
    std::map<std::string, BrowseTermBlob> terms;
  };

  mutable std::mutex lock_;  // guards the five maps below
  std::map<std::string, std::map<std::int64_t, BrowseRowRecord>> rows_;
  std::map<std::string, std::map<std::string, BrowseTermBlob>> base_;
  std::map<std::string, std::map<std::string, std::vector<std::int64_t>>> delta_;
  std::map<std::string, std::int64_t> generation_;
  std::map<std::string, Staged> staged_;
};

}  // namespace quorvan::recall
