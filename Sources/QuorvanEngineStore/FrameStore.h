// FrameStore: screenshots and thumbnails in one database per UTC calendar day,
// "<frames>/<yyyy-MM-dd>.db", keyed with the store's passphrase. Dropping a day is
// deleting its files, so a day's pictures go without a large delete or a vacuum of
// the truth database. Day files of earlier versions also hold legacy meeting reel
// rows, read here so the reel move can carry them into the per-meeting files.
//
// Day connections open lazily and stay cached until the day is released or dropped
// (no eviction). `lock_` guards the cache and the opening of day files; statements of
// one day then run on that day's serial queue, different days in parallel. Census
// and byte counts peek read-only and never add a cached connection. In memory (no
// folder) a day exists only as its cached connection. Thread-safe.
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

class FrameStore {
 public:
  using Queue = std::shared_ptr<sql::DatabaseQueue>;

  struct Census {
    std::int64_t frames = 0;
    std::int64_t reel = 0;
    friend bool operator==(const Census&, const Census&) = default;
  };

  // A folder needs a passphrase (onDiskRequiresKey); the folder is created 0700.
  // `keys`: a ring for `passphrase` shared with the store's other side files (one of
  // its own when none is given).
  FrameStore(std::optional<std::string> dir, std::optional<std::string> passphrase,
             std::shared_ptr<sql::KeyRing> keys = nullptr);
  struct PlaintextOnDisk {};
  FrameStore(PlaintextOnDisk, std::string dir);

  // The UTC calendar day of an instant, "%04d-%02d-%02d".
  static std::string day(engine::Instant at);
  // The instant of the day's UTC midnight; none for a text that is not such a day.
  static std::optional<engine::Instant> dayStart(const std::string& day);
  // Lower-case hexadecimal SHA-256 of the picture.
  static std::string hash(const engine::Bytes& bytes);

  const std::optional<std::string>& dir() const { return dir_; }

  // The day's connection (tables ensured); none for a missing day unless `create`.
  Queue queue(const std::string& day, bool create);
  void put(const std::string& hash, const engine::Bytes& bytes, const std::string& day);
  void putThumbnail(const std::string& hash, const engine::Bytes& bytes, const std::string& day);
  std::optional<engine::Bytes> get(const std::string& hash, const std::string& day);
  std::optional<engine::Bytes> thumbnail(const std::string& hash, const std::string& day);
  std::int64_t blobCount(const std::string& day);
  std::int64_t thumbnailCount(const std::string& day);
  std::vector<std::pair<std::string, engine::Bytes>> framesWithoutThumbnail(const std::string& day,
                                                                           const std::optional<std::string>& after,
                                                                           std::int64_t limit);
  Census census(const std::string& day);
  std::int64_t pictureBytes(const std::string& day);
  void release(const std::string& day);
  // Forgets the cached connection and removes the day's files; throws when one of
  // them is there but cannot be removed (the rest stays for a later drop).
  void dropDay(const std::string& day);

  // Legacy reel rows.
  void putReel(const std::string& meeting, engine::Instant at, const engine::Bytes& bytes);
  std::vector<std::string> reelMeetings(const std::string& day);
  std::vector<std::pair<engine::Instant, engine::Bytes>> reelRows(const std::string& day, const std::string& meeting,
                                                                  std::int64_t limit);
  std::vector<engine::Instant> reelInstants(const std::string& meeting);
  void deleteReels(const std::string& meeting, const std::vector<engine::Instant>& at);
  void deleteReels(const std::string& day, const std::string& meeting, const std::vector<engine::Instant>& at);

  // Every day, ascending, including a day whose removal was cut short (only its log
  // or shared-memory file left). Throws when the folder exists but cannot be listed.
  std::vector<std::string> dayFiles();
  std::optional<engine::Bytes> firstFrame();
  std::optional<engine::Bytes> lastFrame();
  void deleteDaysBefore(const std::string& day);
  void deleteAll();

 private:
  std::vector<std::string> days();
  std::string pathOf(const std::string& day) const { return *dir_ + "/" + day + ".db"; }
  // A read-only look at a day that never caches or creates; none for a missing day.
  Queue peek(const std::string& day);

  std::optional<std::string> dir_;
  std::optional<std::string> passphrase_;
  std::shared_ptr<sql::KeyRing> keys_;  // the passphrase's keys, each derived once
  bool plaintextOnDisk_ = false;
  std::mutex lock_;  // guards queues_ and the opening of day files
  std::map<std::string, Queue> queues_;
};

}  // namespace quorvan::store
