// RowLook: the background look at the store's rows, not only its schema. A round walks
// every ordinary table (SQLite's page check of the table and its indexes, PRAGMA
// quick_check(TABLE)) and every full-text index's content (FTS5's 'integrity-check'),
// one object a step, each on a connection of its own (a page whose bytes changed on
// disk fails its cipher check, and the cipher then refuses every read on that
// connection: the store's own readers and writer never meet it here). What a round
// finds is kept named, with what it touches, until a later round finds that object
// whole again:
// - an index whose content is damaged is rebuilt from its rows (by the `mend` the store
//   hands in) and said so;
// - a table whose rows do not all read is named, and the salvage of the store is owed
//   (a mark beside it, `salvageOwedPath`): the next open brings every row that reads
//   into a fresh store (StoreSalvage).
// Every finding, rebuild and loss is written to the daemon's log (stderr). Steps are
// driven from one lane, one at a time; standing() may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanSQL/FileIdentity.h"

namespace quorvan::sql {
class Connection;
class KeyRing;
}  // namespace quorvan::sql

namespace quorvan::store {

class RowLook {
 public:
  RowLook(std::string path, const std::optional<std::string>& passphrase);
  ~RowLook();
  RowLook(const RowLook&) = delete;
  RowLook& operator=(const RowLook&) = delete;

  // Looks at the round's next objects for about `budgetSeconds` (at least one); a new
  // round begins no sooner than `roundEverySeconds` after the last one began (nothing
  // is looked at until then). A damaged index is handed to `mend`, which rebuilds what
  // is damaged and says what it rebuilt and what it could not.
  void step(double budgetSeconds, double roundEverySeconds, const std::function<std::string()>& mend);
  // What is found damaged and not mended since, in words; none while all is whole.
  std::optional<std::string> standing() const;
  // Rounds finished so far.
  std::int64_t rounds() const { return rounds_.load(); }

  // The mark that a salvage is owed at the next open.
  static std::string salvageOwedPath(const std::string& path);
  // What a table or an index holds, in the user's words ("the memories").
  static std::string touches(const std::string& object);

 private:
  std::unique_ptr<sql::Connection> open() const;
  std::optional<std::string> lookAtTable(const std::string& table) const;
  std::optional<std::string> lookAtIndex(const std::string& index) const;
  void found(const std::string& object, std::optional<std::string> words);
  // The file at the store's path is the one this look was made for.
  bool stillTheStore() const;

  std::string path_;
  std::optional<std::string> passphrase_;
  std::shared_ptr<sql::KeyRing> keys_;
  std::optional<sql::FileIdentity> identity_;  // device, inode at the start
  std::deque<std::pair<bool, std::string>> round_;  // (a full-text index, its name)
  std::optional<std::chrono::steady_clock::time_point> roundBegan_;
  std::vector<std::string> recheck_;  // indexes rebuilt, looked at again at the next step
  std::optional<std::string> waiting_;  // why the tables could not be listed, while that lasts
  mutable std::mutex lock_;
  std::map<std::string, std::string> damage_;  // by object
  std::atomic<std::int64_t> rounds_{0};
};

}  // namespace quorvan::store
