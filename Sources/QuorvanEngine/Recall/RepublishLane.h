// RepublishLane: folds change notices into publication work for the text index.
// Every notice marks its key dirty and its kind due; the first notice while the
// owner is ready books one wake through the injected scheduler, however many follow
// before it runs; the wake calls the owner back, which takes the due work: all of it,
// or a bounded share of the dirty keys, the rest staying dirty and their kinds due.
//
// Sets and flags are guarded by the lane's lock; the scheduler and `onWake` are
// called outside it. The owner sets `running` and may put work back, under `lock`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "QuorvanEngine/Recall/TextKey.h"
#include "QuorvanFoundations/IdBits.h"

namespace quorvan::engine {

// The keys changed and not yet taken, in key order (memory, moment, meeting). Memory and
// moment keys are numbers a store hands out in sequence, so they are held as IdBits: a
// backlog of a million changed moments is about 130 KB, where a
// tree node a key was about 80 MB. Meeting keys, few, stay in a set.
class DirtyKeys {
 public:
  bool insert(const TextKey& key);
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(*first);
  }
  bool contains(const TextKey& key) const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool has(TextKind kind) const;
  // Takes out the first `max` keys of `kind` in key order and puts them in `into`.
  void take(TextKind kind, std::size_t max, std::set<TextKey>& into);

 private:
  IdBits& ids(TextKind kind) { return kind == TextKind::memory ? memory_ : moments_; }
  const IdBits& ids(TextKind kind) const { return kind == TextKind::memory ? memory_ : moments_; }

  IdBits memory_;
  IdBits moments_;
  std::set<std::string> meetings_;
  std::size_t size_ = 0;
};

class RepublishLane : public std::enable_shared_from_this<RepublishLane> {
 public:
  using Schedule = std::function<void(double delay, std::function<void()> wake)>;

  struct Work {
    std::set<TextKey> keys;
    std::set<TextKind> kinds;
    // The kinds whose dirty keys were more than this work could take: a backlog the
    // passes after it keep working through.
    std::set<TextKind> leftOver;
  };

  // Lanes live in a shared_ptr so that a booked wake can hold them weakly.
  static std::shared_ptr<RepublishLane> make(Schedule schedule);

  void signal(const std::optional<TextKey>& key, TextKind kind, bool ready);
  // At most `maxKeys` dirty keys (in key order); a kind with keys left over stays due.
  std::optional<Work> take(std::size_t maxKeys = static_cast<std::size_t>(-1));
  void setOnWake(std::function<void()> onWake);

  // Owner-side state, guarded by `lock`.
  std::mutex lock;
  DirtyKeys dirty;
  std::set<TextKind> due;
  bool wakeBooked = false;
  bool running = false;

 private:
  explicit RepublishLane(Schedule schedule) : schedule_(std::move(schedule)) {}
  void wake();

  const Schedule schedule_;
  std::function<void()> onWake_;  // guarded by lock
};

}  // namespace quorvan::engine
