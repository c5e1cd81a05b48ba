#include "QuorvanKit/MainQueue.h"

#include <thread>

namespace quorvan::kit {

void ThreadWork::run(Job job) {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), workers_, it);
      it = next;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([job = std::move(job), done] {
                                try {
                                  job();
                                } catch (...) {
                                }
                                done->store(true);
                              }),
                              done});
  }
  for (auto& w : finished) w.thread.join();
}

ThreadWork::~ThreadWork() {
  std::list<Worker> all;
  {
    std::lock_guard<std::mutex> g(lock_);
    all.swap(workers_);
  }
  for (auto& w : all) w.thread.join();
}

void ManualMainQueue::post(Task task) { postAfter(std::chrono::milliseconds(0), std::move(task)); }

void ManualMainQueue::postAfter(std::chrono::milliseconds delay, Task task) {
  std::lock_guard<std::mutex> g(lock_);
  tasks_.emplace(std::make_pair(now_ + delay, sequence_++), std::move(task));
}

MainQueue::Clock::time_point ManualMainQueue::now() const {
  std::lock_guard<std::mutex> g(lock_);
  return now_;
}

int ManualMainQueue::runReady() {
  int ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto first = tasks_.begin();
      if (first == tasks_.end() || first->first.first > now_) return ran;
      task = std::move(first->second);
      tasks_.erase(first);
    }
    task();
    ++ran;
  }
}

void ManualMainQueue::advance(std::chrono::milliseconds by) {
  Clock::time_point end;
  {
    std::lock_guard<std::mutex> g(lock_);
    end = now_ + by;
  }
  for (;;) {
    runReady();
    std::lock_guard<std::mutex> g(lock_);
    auto first = tasks_.begin();
    if (first == tasks_.end() || first->first.first > end) {
      now_ = end;
      break;
    }
    now_ = first->first.first;
  }
  runReady();
}

std::size_t ManualMainQueue::pending() const {
  std::lock_guard<std::mutex> g(lock_);
  return tasks_.size();
}

void ManualWork::run(Job job) {
  std::lock_guard<std::mutex> g(lock_);
  jobs_.push_back(std::move(job));
}

bool ManualWork::runNext() {
  Job job;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  job();
  return true;
}

int ManualWork::runAll() {
  int ran = 0;
  while (runNext()) ++ran;
  return ran;
}

std::size_t ManualWork::waiting() const {
  std::lock_guard<std::mutex> g(lock_);
  return jobs_.size();
}

}  // namespace quorvan::kit
