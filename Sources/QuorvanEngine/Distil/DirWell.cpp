#include "QuorvanEngine/Distil/DirWell.h"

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
  if (tasks_.contains(folder)) return;
  if (answered(folder) && !(recheck && unverified_.contains(folder))) return;
  auto promise = std::make_shared<std::promise<void>>();
  tasks_[folder] = promise->get_future().share();
  std::weak_ptr<DirWell> weak = weak_from_this();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([weak, repo, folder, promise, finished] {
    auto id = repo->identity(folder);
    bool notRepo = !id && repo->isNotARepo(folder);
    if (auto well = weak.lock()) {
      std::lock_guard g2(well->lock_);
      well->tasks_.erase(folder);
      if (id)
        well->land(folder, id);
      else if (notRepo)
        well->land(folder, std::nullopt);
    }
    promise->set_value();
    finished->store(true);
  });
  reapWorkers();
  std::lock_guard w(workersLock_);
  workers_.push_back(Worker{std::move(worker), std::move(finished)});
}

void DirWell::reapWorkers() {
  std::vector<std::thread> done;
  {
    std::lock_guard w(workersLock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->finished->load()) {
        done.push_back(std::move(it->thread));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : done) t.join();
}

DirWell::~DirWell() {
  std::vector<Worker> all;
  {
    std::lock_guard w(workersLock_);
    all.swap(workers_);
  }
  for (auto& w : all) {
    // The last owner can be a lookup thread as it lands its answer; it is past every
    // use of the well then, so it is left to end on its own.
    if (w.thread.get_id() == std::this_thread::get_id())
      w.thread.detach();
    else
      w.thread.join();
  }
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
