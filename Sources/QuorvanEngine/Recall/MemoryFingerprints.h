// MemoryFingerprints: one embedding vector per note, held in memory in one flat
// matrix so that the fingerprint lane can find the notes nearest a prompt in one
// linear pass. Each vector is kept as 768 signed bytes and its largest magnitude
// (a byte per component instead of a float: 10,000 notes cost 7.7 MB rather than
// 31 MB); a component's rounding is at most 1/254 of that magnitude, far below the
// gaps between the cosines the lane ranks and its floor. Owns the background worker that fingerprints queued notes one at a
// time (smallest id first) through the daemon's fill function, and listens to note
// changes so a changed note is fingerprinted again.
//
// One lock guards every field; the fill function runs outside it, on the worker's
// own thread (or the caller's, for drain). At most one worker runs at a time.
//
// The worker is one named thread owned by the instance, started by startWorker and
// woken whenever notes are queued; close() (and the destructor) stops it after the
// note in hand and joins it, so no fill runs once close() has returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "QuorvanEngine/Recall/TextIndexSeam.h"

namespace quorvan::engine {

class MemoryFingerprints final : public TextIndexSeam, public std::enable_shared_from_this<MemoryFingerprints> {
 public:
  static constexpr std::size_t width = 768;

  // The fill function's answer: the vector was computed and stored, there is nothing
  // to store, or it failed and should be tried again later.
  struct Fill {
    enum class Kind { written, gone, failed };
    Kind kind = Kind::gone;
    std::vector<float> vector;
    static Fill written(std::vector<float> v) { return {Kind::written, std::move(v)}; }
    static Fill gone() { return {Kind::gone, {}}; }
    static Fill failed() { return {Kind::failed, {}}; }
  };
  using FillFunction = std::function<Fill(std::int64_t note)>;

  struct Neighbour {
    std::int64_t note = 0;
    double cosine = 0;
    friend bool operator==(const Neighbour&, const Neighbour&) = default;
  };

  static std::shared_ptr<MemoryFingerprints> make();
  ~MemoryFingerprints() override;
  MemoryFingerprints(const MemoryFingerprints&) = delete;
  MemoryFingerprints& operator=(const MemoryFingerprints&) = delete;

  void load(const std::vector<std::pair<std::int64_t, std::vector<float>>>& rows);
  void put(std::int64_t note, const std::vector<float>& vector);
  void drop(std::int64_t note);
  std::int64_t count() const;
  bool canAnswer() const;
  bool isLoaded() const;
  // Up to k notes by plain dot product with the query, best first, ties by smaller id.
  std::vector<Neighbour> nearest(const std::vector<float>& query, std::int64_t k) const;
  void queue(const std::vector<std::int64_t>& notes);
  std::vector<std::int64_t> pending() const;
  void startWorker(FillFunction fill);
  // Runs the worker loop on the calling thread until the queue is empty, unless a
  // worker already runs.
  void drain(FillFunction fill);
  bool isDraining() const;
  // Stops the worker after the note in hand and joins it. Queued notes stay queued.
  // Idempotent; must not be called from inside the fill function.
  void close();
  // True once close() has begun: no new note will be filled.
  bool isClosed() const;

  void changed(const TextKey& key) override;
  void deleteKey(const TextKey& key) override;
  void erased(const TextKey&) override {}
  void clear() override {}

 private:
  MemoryFingerprints() = default;
  void dropLocked(std::int64_t note);
  void putLocked(std::int64_t note, const std::vector<float>& vector);
  // Writes `vector`'s bytes and magnitude into row `r` (which must exist).
  void storeRow(std::size_t r, const std::vector<float>& vector);
  // Under the lock: marks draining and answers whether a worker should start.
  bool claimWorkerLocked();
  void wakeWorker();
  void workerThread();
  void workerLoop(const FillFunction& fill);

  mutable std::mutex lock_;
  std::vector<std::int64_t> ids_;
  std::vector<std::int8_t> matrix_;  // width bytes per row: component * 127 / magnitude
  std::vector<float> magnitude_;     // per row: its largest component's magnitude
  std::map<std::int64_t, std::size_t> row_;
  bool loaded_ = false;
  // The notes waiting for a fingerprint, smallest id first, without repeats: every
  // memory filed waits here until a local model fingerprints it (for good where no
  // model is installed), so a store's worth of ids is held as plain ids in order (8
  // bytes each, where a tree cost 48). New notes are the largest ids and go on the end,
  // the worker takes from the front.
  std::deque<std::int64_t> queued_;
  void queueLocked(std::int64_t note);
  void unqueueLocked(std::int64_t note);
  // The note the worker is filling, outside the lock, and whether it changed (or went)
  // since it was taken: one note at a time, so no count per note is kept.
  std::optional<std::int64_t> inHand_;
  bool inHandChanged_ = false;
  bool draining_ = false;
  bool kicked_ = false;   // a claimed run waits for the worker thread
  bool stopping_ = false;
  FillFunction fill_;
  std::condition_variable wake_;  // signalled under lock_ on kick and stop
  std::thread worker_;            // joined by close(); started once, by startWorker
};

}  // namespace quorvan::engine
