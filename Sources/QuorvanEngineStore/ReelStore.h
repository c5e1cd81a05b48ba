// ReelStore: shared-screen frames of meetings, one database per meeting in the
// "reel" folder, "<reel>/<meetingStem>.db" with one table `reel` (at, image), one
// frame per instant. A meeting's pictures are dropped as one file.
//
// `lock_` is held for the whole of every operation except bytes(); the *Unlocked
// helpers are for callers that hold lock() already. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvanEngine/Data/Bytes.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanSQL/DatabaseQueue.h"
#include "QuorvanSQL/KeyRing.h"

namespace quorvan::store {

class ReelStore {
 public:
  using Queue = std::shared_ptr<sql::DatabaseQueue>;
  using Frame = std::pair<engine::Instant, engine::Bytes>;

  // `keys`: a ring for `passphrase` shared with the store's other side files (one of
  // its own when none is given).
  ReelStore(std::optional<std::string> dir, std::optional<std::string> passphrase,
            std::shared_ptr<sql::KeyRing> keys = nullptr);
  struct PlaintextOnDisk {};
  ReelStore(PlaintextOnDisk, std::string dir);

  const std::optional<std::string>& dir() const { return dir_; }

  void put(const std::string& meeting, engine::Instant at, const engine::Bytes& image);
  void put(const std::string& meeting, const std::vector<Frame>& rows);
  std::vector<engine::Instant> instants(const std::string& meeting);
  std::optional<Frame> nearest(const std::string& meeting, engine::Instant at, double within);
  void remove(const std::string& meeting, const std::vector<engine::Instant>& at);  // "delete(meeting:at:)"
  void deleteMeeting(const std::string& meeting);
  // Every frame whose UTC day sorts before `day`, in every meeting; empty files go.
  void deleteBefore(const std::string& day);
  // Removal throws when a meeting's file is there but cannot be removed; files
  // removed before it stay removed. A removal cut short still shows in stems().
  void deleteAll();
  // Also the stems whose removal was cut short; throws when the folder cannot be listed.
  std::vector<std::string> stems();
  // The sizes of every entry of the reel folder; 0 in memory. Takes no lock.
  std::int64_t bytes() const;
  void release(const std::string& meeting);

  std::mutex& lock() { return lock_; }
  Queue queueUnlocked(const std::string& stem, bool create);
  void forgetUnlocked(const std::string& stem);
  std::vector<std::string> stemsUnlocked();

 private:
  std::optional<std::string> dir_;
  std::optional<std::string> passphrase_;
  std::shared_ptr<sql::KeyRing> keys_;  // the passphrase's keys, each derived once
  bool plaintextOnDisk_ = false;
  std::mutex lock_;  // held for every operation but bytes()
  std::map<std::string, Queue> queues_;
};

}  // namespace quorvan::store
