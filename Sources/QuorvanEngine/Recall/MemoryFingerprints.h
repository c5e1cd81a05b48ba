// MemoryFingerprints: one embedding vector per note, held in memory in one flat
// matrix so that the fingerprint lane can find the notes nearest a prompt in one
// linear pass. Owns the background worker that fingerprints queued notes one at a
// time (smallest id first) through the daemon's fill function, and listens to note
// changes so a changed note is fingerprinted again.
//
// One lock guards every field; the fill function runs outside it, on the worker's
// own thread (or the caller's, for drain). At most one worker runs at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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

  // Shared so that a running worker keeps the instance alive.
  static std::shared_ptr<MemoryFingerprints> make();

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

  void changed(const TextKey& key) override;
  void deleteKey(const TextKey& key) override;
  void erased(const TextKey&) override {}
  void clear() override {}

 private:
  MemoryFingerprints() = default;
  void dropLocked(std::int64_t note);
  void putLocked(std::int64_t note, const std::vector<float>& vector);
  // Under the lock: marks draining and answers whether a worker should start.
  bool claimWorkerLocked();
  void startDetached(FillFunction fill);
  void workerLoop(const FillFunction& fill);

  mutable std::mutex lock_;
  std::vector<std::int64_t> ids_;
  std::vector<float> matrix_;
  std::map<std::int64_t, std::size_t> row_;
  bool loaded_ = false;
  std::set<std::int64_t> queued_;
  std::map<std::int64_t, std::int64_t> epoch_;
  bool draining_ = false;
  FillFunction fill_;
};

}  // namespace quorvan::engine
