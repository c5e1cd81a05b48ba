// BrowseStore: where a browse index keeps its full rows, base posting lists and delta
// postings, per kind ("memory", "moment", "meeting"), with a generation per kind that
// every write raises by one and every read reports. Each write is seen whole by
// readers, with its generation; each read sees one generation.
//
// Implementations are safe to call from several threads. The `page` callback of
// browseCounted runs inside the store's lock or read transaction and must not call
// the store. Implemented by MemoryBrowseStore and EncryptedBrowseStore.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "QuorvanRecall/Browse/BrowseRecords.h"

namespace quorvan::recall {

class BrowseStore {
 public:
  using Page = std::function<std::vector<std::int64_t>(std::int64_t generation, const std::vector<BrowseRange>&)>;

  virtual ~BrowseStore() = default;
  // Makes rows and terms the kind's whole index, with an empty delta.
  virtual std::int64_t browseReplace(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                                     const std::vector<BrowseTermBlob>& terms) = 0;
  // As browseReplace, but readers keep the old index until the new one is complete.
  virtual std::int64_t browseRepublish(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                                       const std::vector<BrowseTermBlob>& terms) = 0;
  // A republish handed over in parts, so that a builder of a large kind never holds
  // all its rows and lists at once: browseStageBegin empties a copy readers do not
  // see, browseStage adds rows and terms to it (any number of times, in any order),
  // and browsePromote makes it the kind's whole index, with an empty delta, in one
  // step. Until then readers keep the old index; a builder that fails part way leaves
  // it as it was (the next begin throws the half copy away).
  virtual void browseStageBegin(const std::string& kind) = 0;
  virtual void browseStage(const std::string& kind, std::span<const BrowseRowRecord> rows,
                           std::span<const BrowseTermBlob> terms) = 0;
  virtual std::int64_t browsePromote(const std::string& kind) = 0;
  // Releases what a republish kept beside the live index.
  virtual void browseRetire(const std::string& kind) = 0;
  // The same release a few writes at a time, so a caller can pace it: at most
  // `batches` of the store's bounded writes, then true while more is left to release.
  // Readers never see what is being released (they read the live index only). A store
  // whose retire is one cheap step releases it all at once.
  virtual bool browseRetireSome(const std::string& kind, std::int64_t batches) {
    (void)batches;
    browseRetire(kind);
    return false;
  }
  // Forgets the rows and delta postings of `dead`, then stores rows and postings.
  virtual std::int64_t browseAppend(const std::string& kind, const std::vector<BrowseRowRecord>& rows,
                                    const std::vector<BrowsePosting>& postings,
                                    const std::vector<std::int64_t>& dead) = 0;
  virtual BrowseRange browseRange(const std::string& kind, const std::string& prefix) = 0;
  // The stored rows of `rids`, in that order; rids without a row are skipped.
  virtual BrowseFetched browseFetch(const std::string& kind, const std::vector<std::int64_t>& rids) = 0;
  virtual BrowseCounted browseCounted(const std::string& kind, const std::vector<std::string>& prefixes,
                                      const Page& page) = 0;
};

}  // namespace quorvan::recall
