// PostponedUpdate: the store folder's record of updates whose data migration must not
// run again by itself ("migration-postponed.json", owner-only). While a record of a
// build stands, that build's migration does not run at launch and the menu shows the
// red row; a green migration of the build clears its records. A record that cannot
// reach the disk is remembered in memory for the rest of the process, so the red row
// and the "already postponed" answer stay true on a read-only or full disk.
//
// Synchronous file input and output; nothing throws. The in-memory records are shared
// by the whole process under their own lock.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvan::update {

struct PostponedRecord {
  std::string version;
  std::string because;
  std::string at;
  std::optional<std::string> backup;
  std::optional<std::string> log;
  bool operator==(const PostponedRecord&) const = default;
};

// How a store migration around an update ended, for the ledger.
namespace MigrationVerdict {
struct Green {};
struct PostponeAndRetry {
  PostponedRecord record;
};
struct PostponeForever {
  PostponedRecord record;
};
using Any = std::variant<Green, PostponeAndRetry, PostponeForever>;
}  // namespace MigrationVerdict

struct MarkerWrite {
  struct Cleared {
    std::string path;
    bool operator==(const Cleared&) const = default;
  };
  struct Wrote {
    std::string path;
    bool operator==(const Wrote&) const = default;
  };
  struct Failed {
    std::string path;
    std::string because;
    bool operator==(const Failed&) const = default;
  };
  struct NotEarned {
    bool operator==(const NotEarned&) const = default;
  };
  struct AlreadyStanding {
    bool operator==(const AlreadyStanding&) const = default;
  };
  std::variant<Cleared, Wrote, Failed, NotEarned, AlreadyStanding> value;
  bool wroteToDisk() const { return std::holds_alternative<Wrote>(value); }
  bool operator==(const MarkerWrite&) const = default;
};

class PostponedUpdate {
 public:
  static constexpr const char* fileName = "migration-postponed.json";
  // Trying the same migration again fails the same way: the row says what happened, and
  // the rows below it what still works (the previous version, which the update kept and
  // which reads the data as it is, and the report of the step that failed). One menu row
  // wide.
  static constexpr const char* redRow = "Quorvan couldn't bring your data to this version; it is kept exactly as it was.";
  // The same in an alert, where there is room to say what can be done. It promises only
  // what the menu then offers: the previous version is there only where the update kept
  // one, and the report only once it is written.
  static constexpr const char* redAlert =
      "Quorvan couldn't bring your data to this version, and your data is kept exactly as it was. Quorvan's menu "
      "offers what still works: Use the Previous Version, where the update kept one, and Show the Migration "
      "Report, which says what failed.";

  explicit PostponedUpdate(std::string storeFolder) : folder_(std::move(storeFolder)) {}

  std::string path() const { return folder_ + "/" + fileName; }
  // The file's records, then those remembered in memory whose version the file lacks.
  std::vector<PostponedRecord> records() const;
  std::optional<PostponedRecord> record() const;
  bool postponed(const std::string& version) const;
  std::optional<std::string> sentence() const;

  MarkerWrite writeOnce(const PostponedRecord& record) const;
  MarkerWrite writeIfNeverRetried(const MigrationVerdict::Any& verdict) const;
  MarkerWrite settle(const MigrationVerdict::Any& verdict, const std::string& build) const;

 private:
  std::vector<PostponedRecord> readFile() const;
  std::optional<std::string> writeList(const std::vector<PostponedRecord>& list) const;  // the failure, if any
  void remember(const PostponedRecord& record) const;

  std::string folder_;
};

}  // namespace quorvan::update
