// PenStore: recorded meeting audio waiting for transcription, one database per
// meeting in the "pen" folder, "<pen>/<meetingStem>.db" with one table `audio`
// (stream, segment, blob). A meeting's file disappears when its last segment is
// burned, so audio that has served its purpose leaves the disk. The scratch folder
// "<pen>/work" holds the temporary audio files that transcription passes write.
//
// `lock_` is held for the whole of every public operation except workPath(),
// statements included; callers that join pen work to a truth-database write finish
// that write first. The *Unlocked helpers are for callers that hold lock() already.
// In memory the scratch folder lives in a fresh private temporary root, removed with
// the store. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Data/Bytes.h"
#include "QuorvanSQL/DatabaseQueue.h"
#include "QuorvanSQL/KeyRing.h"

namespace quorvan::store {

class PenStore {
 public:
  using Queue = std::shared_ptr<sql::DatabaseQueue>;

  // `keys`: a ring for `passphrase` shared with the store's other side files (one of
  // its own when none is given).
  PenStore(std::optional<std::string> dir, std::optional<std::string> passphrase,
           std::shared_ptr<sql::KeyRing> keys = nullptr);
  struct PlaintextOnDisk {};
  PenStore(PlaintextOnDisk, std::string dir);
  ~PenStore();
  PenStore(const PenStore&) = delete;
  PenStore& operator=(const PenStore&) = delete;

  const std::optional<std::string>& dir() const { return dir_; }
  std::string workPath() const { return work_; }
  // The private temporary root this store minted, when its work lives in one.
  const std::optional<std::string>& ownedRoot() const { return ownedTempRoot_; }

  void put(const std::string& meeting, const std::string& stream, std::int64_t segment, const engine::Bytes& bytes);
  std::optional<engine::Bytes> get(const std::string& meeting, const std::string& stream, std::int64_t segment);
  void burn(const std::string& meeting, const std::string& stream, std::int64_t segment);
  void burnMeeting(const std::string& meeting);
  void deleteAll();
  void clearWork();

  // For callers that hold lock().
  std::mutex& lock() { return lock_; }
  Queue queueUnlocked(const std::string& stem, bool create);
  // Runs the burn of one segment by stem; the file goes when the table is left empty.
  void burnUnlocked(const std::string& stem, const std::string& stream, std::int64_t segment);
  void forgetUnlocked(const std::string& stem);  // drops the cached connection and removes the files
  std::vector<std::string> stemsUnlocked();
  void clearWorkUnlocked();

 private:
  std::optional<std::string> dir_;
  std::optional<std::string> passphrase_;
  std::shared_ptr<sql::KeyRing> keys_;  // the passphrase's keys, each derived once
  bool plaintextOnDisk_ = false;
  std::string work_;
  std::optional<std::string> ownedTempRoot_;
  std::mutex lock_;  // held for every operation on a meeting file or the scratch folder
  std::map<std::string, Queue> queues_;
};

}  // namespace quorvan::store
