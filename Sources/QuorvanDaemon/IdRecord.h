// IdRecord: the highest memory and moment ids the stores of each data folder may have
// handed out, kept in one record beside the device record (outside the data folder,
// which can move, go, or be put back from a backup that holds fewer ids). The record
// is written ahead in blocks, as sequence generators do: before an id past what it says
// leaves, it is raised to that id plus a block, durably, so that most ids cost no write
// and a store started above what it says (a backup put back, a store made in the place
// of a lost one) can only skip ids, never hand one out twice: an agent that holds "m:7"
// for one memory never reaches another through it.
// The record reads "root <folder>\nnotes <highest>\nmoments <highest>\n" for each folder
// (a few at most); one process-wide lock orders its writes; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "QuorvanEngine/Data/IdLedger.h"

namespace quorvan::daemon {

class IdRecord {
 public:
  enum class Kind { memories, moments };
  struct Marks {
    std::int64_t memories = 0;
    std::int64_t moments = 0;
    bool operator==(const Marks&) const = default;
  };

  // What the record says for `root`; zeros where it says nothing (missing, another
  // folder's, or not readable as a record).
  static Marks read(const std::string& record, const std::string& root);
  // Raises what the record says for `root` to `marks` (never lowers it), keeping what
  // it says for other folders; false when it could not be written (or the folder's
  // name would break the record), with why into `why` when given. A record that does
  // not read is kept beside it (".unreadable"), said in the daemon's log, and written
  // afresh.
  static bool raise(const std::string& record, const std::string& root, Marks marks, std::string* why = nullptr);
  // The words an add refused for want of the record gets: what was not added, the
  // cause (a full disk named as such) and the way on.
  static std::string refusal(Kind kind, const std::string& record, const std::string& why);

  // At a clean stop, once nothing more is handed out: the memories' mark becomes
  // `memories`, the highest the stopping store handed out (it holds every floor the
  // record set at its boot), so the block written ahead and not used is given back and
  // ids run on without a gap after an ordinary restart. False when it could not.
  static bool settleMemories(const std::string& record, const std::string& root, std::int64_t memories);

  // The ledger of one kind of id over the record, writing `block` ids ahead. `said`
  // gets one line each time the record cannot be written after it could (and the
  // first time); the ledger's cover then throws.
  static std::shared_ptr<engine::IdLedger> ledger(const std::string& record, const std::string& root, Kind kind,
                                                  std::int64_t block, std::function<void(const std::string&)> said);

  // The ids written ahead at a time: a memory is filed now and then, a moment every few
  // seconds while the user works.
  static constexpr std::int64_t memoryBlock = 100;
  static constexpr std::int64_t momentBlock = 1000;
  // The record's name, in the state folder beside the device record.
  static constexpr std::string_view recordName = "data-folder-memory-ids";
  // The most folders the record keeps (the least recently raised go first).
  static constexpr int maxFolders = 8;
};

}  // namespace quorvan::daemon
