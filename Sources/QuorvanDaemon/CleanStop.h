// CleanStop: what the daemon does to its store when it stops cleanly, and what it keeps
// of that stop for the next boot.
//
// A clean stop folds the store's write-ahead log back into the store file (so that the
// file alone, as a backup or a sync tool copies it, holds every memory) and records how
// many memories the store held, and how many it had removed in its life (the store
// counts each deletion and prune as it commits: MemoryRemovals), in a small file of the
// daemon's own beside the store. The next boot compares: a store that opens with far
// fewer memories than it held at its last clean stop, less what was removed since, has
// lost something on disk (a damaged or missing log, an older copy of the store file put
// back), and the user is told so rather than shown an empty store in silence; the
// user's own deletions never raise it. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvan::store {
class EncryptedDataStore;
}

namespace quorvan::daemon {

struct CleanStop {
  // The record's name in the store folder (one of the daemon's own files).
  static constexpr std::string_view recordName = "clean-stop.json";

  // What a clean stop recorded: the memories held and the store's removal count then
  // (0 in a record written before the store counted its removals).
  struct Record {
    std::int64_t memories = 0;
    std::int64_t removed = 0;
    bool operator==(const Record&) const = default;
  };

  // Folds the log back in full and records the count at `recordPath`. Never throws:
  // what fails is said through `trace`, and a record is written only after a full fold.
  static void stopStore(store::EncryptedDataStore& store, const std::string& recordPath,
                        const std::function<void(const std::string&)>& trace);
  // The record of the last clean stop; none without a readable record.
  static std::optional<Record> heldAtLastStop(const std::string& recordPath);
  // What the user is told when a store opened with `now` memories after holding `held`
  // at its last clean stop; none unless that is far fewer (less than half, of at least 10).
  static std::optional<std::string> shrunkMessage(std::int64_t held, std::int64_t now);
  // The same judged against what the store should hold: the record's memories less what
  // it removed since (`removedNow` is the store's removal count as it opened; one below
  // the record's means an older store file, and counts nothing off).
  static std::optional<std::string> shrunkMessage(const Record& last, std::int64_t now, std::int64_t removedNow);
};

}  // namespace quorvan::daemon
