// DirWell: the distillation driver's answer box for "which repository holds this
// folder". The pass never waits for git: it kicks a background lookup and resolves
// references only from answers that have already landed. Answers banked in the store
// seed the well at start; a fresh answer that differs from the banked one marks the
// folder as moved so its references are resolved again before the bank changes.
//
// Thread-safe: one lock guards everything. Lookups run on a small fixed pool of threads
// that the well owns (started on demand, joined when the well goes away), fed from a
// bounded queue: two thousand folders make two thousand queued lookups, never two
// thousand threads, and a kick beyond the queue's bound is dropped (the folder is kicked
// again on a later pass). Lookups land their answer under the lock. The lock is never
// held while git runs or while `drain` waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QuorvanEngine/Data/StoreRows.h"
#include "QuorvanEngine/Refs/RepoCache.h"
#include "QuorvanEngine/Refs/RepoIdentity.h"

namespace quorvan::engine {

class DirWell : public std::enable_shared_from_this<DirWell> {
 public:
  using Bank = std::map<std::string, std::optional<RepoIdentity>>;

  static constexpr std::size_t kLookupThreads = 4;
  static constexpr std::size_t kMaxQueued = 1024;

  static std::shared_ptr<DirWell> make() { return std::shared_ptr<DirWell>(new DirWell()); }

  void seed(const Bank& bank);
  // Starts a lookup unless one is in flight; an answered folder is looked up again
  // only with `recheck` while its banked answer is unverified.
  void kick(const std::string& folder, const std::shared_ptr<RepoCache>& repo, bool recheck);
  std::optional<RepoIdentity> identity(const std::string& folder) const;
  bool isNotARepo(const std::string& folder) const;
  bool busy() const;
  std::vector<std::string> idleUnverified() const;
  Bank takeToBank();
  void giveBack(const Bank& answers);
  std::set<std::string> takeMoved();
  // Forgets that a seeded folder awaits verification (it is gone from disk).
  void dropUnverified(const std::string& folder);
  // Returns once no lookup is in flight, including lookups started while it waits.
  void drain();

  // Same repository: root, slug and first commit equal; the branch is ignored.
  static bool sameRepo(const RepoIdentity& a, const RepoIdentity& b);

  // Drops the lookups still queued and joins the pool (a lookup in git finishes first).
  ~DirWell();

 private:
  struct Lookup {
    std::string folder;
    std::shared_ptr<RepoCache> repo;
    std::shared_ptr<std::promise<void>> promise;
  };

  DirWell() = default;
  // One pool thread: takes queued lookups until the well goes away.
  void serveLookups();
  void land(const std::string& folder, const std::optional<RepoIdentity>& identity);  // lock held
  bool answered(const std::string& folder) const { return done_.contains(folder) || notARepo_.contains(folder); }

  mutable std::mutex lock_;
  std::map<std::string, RepoIdentity> done_;
  std::map<std::string, std::shared_future<void>> tasks_;
  std::set<std::string> notARepo_;
  std::set<std::string> unverified_;
  std::set<std::string> moved_;
  Bank toBank_;
  Bank stored_;

  std::deque<Lookup> queued_;
  std::condition_variable queuedOrStopping_;
  std::vector<std::thread> pool_;  // at most kLookupThreads; joined by the destructor
  std::size_t idle_ = 0;           // pool threads waiting for a lookup
  bool stopping_ = false;
};

}  // namespace quorvan::engine
