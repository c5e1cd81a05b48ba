// ServeStamps: how long each lane and step of one prime took, and a few facts about
// the fingerprint lane. The gateway binds one record to the serving thread with
// `Bind`; every step reads `current()` and adds to it when one is bound, so nothing is
// threaded through the calls and outside a serve nothing is recorded. A step run on
// another thread (the fingerprint lane under its deadline) binds the same record
// there. Every field is guarded by the record's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "QuorvanEngine/Recall/Candidate.h"

namespace quorvan::engine {

enum class FingerprintFallback { deadline, down, empty, floor, store };

namespace FingerprintFallbacks {
std::string_view rawValue(FingerprintFallback f);
std::optional<FingerprintFallback> fromRawValue(std::string_view raw);
}  // namespace FingerprintFallbacks

class ServeStamps {
 public:
  using Duration = std::chrono::nanoseconds;

  // Binds a record to the calling thread for the binding's lifetime; restores the
  // previous binding after.
  class Bind {
   public:
    explicit Bind(std::shared_ptr<ServeStamps> stamps);
    ~Bind();
    Bind(const Bind&) = delete;
    Bind& operator=(const Bind&) = delete;

   private:
    std::shared_ptr<ServeStamps> previous_;
  };

  // The record bound to the calling thread, or null.
  static ServeStamps* current();
  // The same record shared, for binding it on a thread that does part of the step.
  static std::shared_ptr<ServeStamps> currentShared();
  // Whole milliseconds, truncated; 0 for zero or negative durations.
  static std::int64_t wholeMillis(Duration d);

  void addRecall(Duration d);
  void addIDFetch(Duration d);
  void addTrim(Duration d);
  void addChapters(Duration d);
  void addRankRest(Duration d);
  void addWalls(Duration d);
  void addHydrate(Duration d);
  void addSight(Duration d);
  void addJustEnded(Duration d);
  void addShortcut(Duration d);
  void addFTS(RecallTier tier, Duration d);
  void addFingerprint(Duration d, std::optional<FingerprintFallback> fellBack, bool asked);
  void addWalled(std::int64_t n);
  void addCards(std::int64_t n);

  Duration recall() const;
  Duration idFetch() const;
  Duration shortcut() const;
  bool shortcutRan() const;
  Duration trim() const;
  Duration fingerprint() const;
  std::optional<FingerprintFallback> fingerprintFallback() const;
  bool fingerprintAsked() const;
  bool fingerprintRan() const;
  std::int64_t fingerprintWalled() const;
  Duration ftsSlice() const;
  Duration ftsTitle() const;
  Duration ftsNote() const;
  Duration chapters() const;
  Duration rankRest() const;
  Duration walls() const;
  Duration hydrate() const;
  std::int64_t cards() const;
  Duration sight() const;
  Duration justEnded() const;

 private:
  mutable std::mutex lock_;
  Duration recallTotal_{}, idFetchTotal_{}, shortcutTotal_{};
  bool shortcutRanFlag_ = false;
  Duration trimTotal_{}, fingerprintTotal_{};
  std::optional<FingerprintFallback> fingerprintFellBack_;
  bool fingerprintAskedFlag_ = false;
  bool fingerprintRanFlag_ = false;
  std::int64_t fingerprintWalledCount_ = 0;
  Duration ftsSliceTotal_{}, ftsTitleTotal_{}, ftsNoteTotal_{}, chaptersTotal_{}, rankRestTotal_{}, wallsTotal_{},
      hydrateTotal_{};
  std::int64_t cardsCount_ = 0;
  Duration sightTotal_{}, justEndedTotal_{};
};

// Monotonic stopwatch for steps that report to the bound record.
struct StepClock {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  ServeStamps::Duration elapsed() const {
    return std::chrono::duration_cast<ServeStamps::Duration>(std::chrono::steady_clock::now() - start);
  }
};

}  // namespace quorvan::engine
