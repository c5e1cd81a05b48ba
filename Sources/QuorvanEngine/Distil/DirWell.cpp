#include "QuorvanEngine/Distil/DirWell.h"

#include <system_error>
#include <thread>

namespace quorvan::engine {

bool DirWell::sameRepo(const RepoIdentity& a, const RepoIdentity& b) {
  return a.root == b.root && a.slug == b.slug && a.firstCommit == b.firstCommit;
}

void DirWell::seed(const Bank& bank) {
  std::lock_guard g(lock_);
  stored_ = bank;
  for (const auto& [folder, id] : bank) {
    if (id) {
      done_[folder] = *id;
      notARepo_.erase(folder);
    } else {
      notARepo_.insert(folder);
      done_.erase(folder);
    }
    unverified_.insert(folder);
  }
}

void DirWell::kick(const std::string& folder, const std::shared_ptr<RepoCache>& repo, bool recheck) {
  if (!repo) return;
  std::lock_guard g(lock_);
  if (stopping_ || tasks_.contains(folder)) return;
  if (answered(folder) && !(recheck && unverified_.contains(folder))) return;
  if (queued_.size() >= kMaxQueued) return;  // kicked again on a later pass
  auto promise = std::make_shared<std::promise<void>>();
  tasks_[folder] = promise->get_future().share();
  queued_.push_back(Lookup{folder, repo, std::move(promise)});
  if (idle_ == 0 && pool_.size() < kLookupThreads) {
    try {
      pool_.emplace_back([this] { serveLookups(); });
    } catch (const std::system_error&) {
      // No thread to be had now: the pool threads already running take the lookup.
      if (pool_.empty()) {
        tasks_.erase(folder);
        queued_.pop_back();
      }
    }
  }
  queuedOrStopping_.notify_one();
}

void DirWell::serveLookups() {
  std::unique_lock g(lock_);
  for (;;) {
    ++idle_;
    queuedOrStopping_.wait(g, [this] { return stopping_ || !queued_.empty(); });
    --idle_;
    if (stopping_) return;
    Lookup lookup = std::move(queued_.front());
    queued_.pop_front();
    g.unlock();
    std::optional<RepoIdentity> id;
    bool notRepo = false;
    try {
      id = lookup.repo->identity(lookup.folder);
      notRepo = !id && lookup.repo->isNotARepo(lookup.folder);
    } catch (...) {
      // No answer this time; the folder is kicked again on a later pass.
    }
    g.lock();
    tasks_.erase(lookup.folder);
    if (id)
      land(lookup.folder, id);
    else if (notRepo)
      land(lookup.folder, std::nullopt);
    lookup.promise->set_value();
  }
}

DirWell::~DirWell() {
  std::vector<std::thread> pool;
  {
    std::lock_guard g(lock_);
    stopping_ = true;
    pool.swap(pool_);
    // Nobody can wait on the queued lookups any more: drain() is a member.
    for (auto& lookup : queued_) lookup.promise->set_value();
    queued_.clear();
  }
  queuedOrStopping_.notify_all();
  for (auto& t : pool) t.join();
}

void DirWell::land(const std::string& folder, const std::optional<RepoIdentity>& identity) {
  if (identity) {
    done_[folder] = *identity;
    notARepo_.erase(folder);
  } else {
    notARepo_.insert(folder);
    done_.erase(folder);
  }
  unverified_.erase(folder);
  if (auto it = stored_.find(folder); it != stored_.end()) {
    const auto& banked = it->second;
    bool same = (!banked && !identity) || (banked && identity && sameRepo(*banked, *identity));
    if (same) return;
    moved_.insert(folder);
  }
  toBank_[folder] = identity;
}

std::optional<RepoIdentity> DirWell::identity(const std::string& folder) const {
  std::lock_guard g(lock_);
  auto it = done_.find(folder);
  if (it == done_.end()) return std::nullopt;
  return it->second;
}

bool DirWell::isNotARepo(const std::string& folder) const {
  std::lock_guard g(lock_);
  return notARepo_.contains(folder);
}

bool DirWell::busy() const {
  std::lock_guard g(lock_);
  for (const auto& [folder, task] : tasks_)
    if (!answered(folder)) return true;
  return false;
}

std::vector<std::string> DirWell::idleUnverified() const {
  std::lock_guard g(lock_);
  std::vector<std::string> out;
  for (const auto& f : unverified_)
    if (!tasks_.contains(f)) out.push_back(f);
  return out;
}

DirWell::Bank DirWell::takeToBank() {
  std::lock_guard g(lock_);
  Bank out;
  for (auto it = toBank_.begin(); it != toBank_.end();) {
    if (moved_.contains(it->first)) {
      ++it;
      continue;
    }
    out.insert(*it);
    it = toBank_.erase(it);
  }
  return out;
}

void DirWell::giveBack(const Bank& answers) {
  std::lock_guard g(lock_);
  for (const auto& [folder, id] : answers) toBank_.try_emplace(folder, id);
}

std::set<std::string> DirWell::takeMoved() {
  std::lock_guard g(lock_);
  return std::exchange(moved_, {});
}

void DirWell::dropUnverified(const std::string& folder) {
  std::lock_guard g(lock_);
  unverified_.erase(folder);
}

void DirWell::drain() {
  for (;;) {
    std::vector<std::shared_future<void>> handles;
    {
      std::lock_guard g(lock_);
      for (const auto& [f, t] : tasks_) handles.push_back(t);
    }
    if (handles.empty()) return;
    for (auto& h : handles) h.wait();
  }
}

}  // namespace quorvan::engine
