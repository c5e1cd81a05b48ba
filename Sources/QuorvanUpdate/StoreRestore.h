// VouchedBackup: the backup an apply run of quorvan-migrator named and verified in its
// log ("BACKUP  <store> → <backup>", then "BACKUP  verified · <size> · ..."), with the
// byte window its printed size allows. StoreRestore: puts such a backup back over the
// store, only after the copy on disk still matches what the log vouched for.
//
// The store receives a flushed copy through a sibling "<store>.restoring" and one
// rename; the backup itself is never changed, so a second attempt stays possible. The
// store's own side files (rollback journal, write-ahead log and its index) are set aside
// first and removed after, so SQLite never plays a stale journal onto the restored copy;
// a journal or log beside the backup travels with it.
// Synchronous; nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvan::update {

struct VouchedBackup {
  std::string path;
  std::optional<std::string> statedSize;

  static std::optional<VouchedBackup> read(const std::vector<std::string>& applyLog);
  // The byte counts the stated size was rounded from; none when it cannot be read.
  std::optional<std::pair<std::int64_t, std::int64_t>> bytes() const;
  bool operator==(const VouchedBackup&) const = default;
};

namespace StoreRestore {
struct Outcome {
  bool restored = false;
  std::string text;  // what was checked, or why nothing was changed
  bool operator==(const Outcome&) const = default;
};
inline Outcome restored(std::string text) { return {true, std::move(text)}; }
inline Outcome refused(std::string text) { return {false, std::move(text)}; }

// What the copy on disk is, against what the log vouched for; changes nothing.
Outcome inspect(const VouchedBackup& backup);
Outcome put(const VouchedBackup& backup, const std::string& store);
}  // namespace StoreRestore

}  // namespace quorvan::update
