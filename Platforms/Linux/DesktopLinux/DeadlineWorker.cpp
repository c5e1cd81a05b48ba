#include "Platforms/Linux/DesktopLinux/DeadlineWorker.h"

#include <pthread.h>

#include <chrono>

namespace quorvan::platform {

struct DeadlineWorker::Job {
  std::function<void()> work;
  bool done = false;  // guarded by the worker's lock
};

DeadlineWorker::DeadlineWorker(std::string threadName, Hooks hooks)
    : threadName_(std::move(threadName)), hooks_(std::move(hooks)) {}

DeadlineWorker::~DeadlineWorker() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    waiting_.reset();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::int64_t DeadlineWorker::dropped() const {
  std::lock_guard guard(lock_);
  return dropped_;
}

void DeadlineWorker::start() {
  std::lock_guard guard(lock_);
  if (!stopping_) (void)startLocked();
}

bool DeadlineWorker::startLocked() {
  try {
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    return true;
  } catch (...) {
    return false;  // no thread to be had: this caller gets nothing, a later one tries again
  }
}

bool DeadlineWorker::run(std::function<void()> work, double deadlineSeconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadlineSeconds);
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  std::unique_lock guard(lock_);
  // Another caller's work waits already: wait for its place within this deadline.
  if (!wake_.wait_until(guard, until, [&] { return stopping_ || !waiting_; }) || stopping_) return false;
  if (!startLocked()) return false;
  waiting_ = job;
  wake_.notify_all();
  wake_.wait_until(guard, until, [&] { return stopping_ || job->done; });
  if (job->done) return true;
  if (waiting_ == job) {
    // Given up before it started: it never runs, and its payload goes with `job`.
    waiting_.reset();
    ++dropped_;
    wake_.notify_all();
  }
  return false;
}

void DeadlineWorker::loop() {
  pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
  if (hooks_.start) {
    try {
      hooks_.start();
    } catch (...) {
    }
  }
  std::unique_lock guard(lock_);
  const auto due = [&] { return stopping_ || waiting_ != nullptr; };
  bool rested = false;  // the idle hook has run since the last piece
  for (;;) {
    if (hooks_.idle && hooks_.idleSeconds > 0 && !rested) {
      if (!wake_.wait_for(guard, std::chrono::duration<double>(hooks_.idleSeconds), due)) {
        guard.unlock();
        try {
          hooks_.idle();
        } catch (...) {
        }
        guard.lock();
        rested = true;
        continue;
      }
    } else {
      wake_.wait(guard, due);
    }
    if (stopping_) break;
    rested = false;
    auto job = std::move(waiting_);
    waiting_.reset();
    wake_.notify_all();  // the waiting place is free for the next caller
    guard.unlock();
    try {
      job->work();
    } catch (...) {
    }
    // The work's captures go here, on the worker, whether or not its caller still waits.
    job->work = nullptr;
    guard.lock();
    job->done = true;
    wake_.notify_all();
  }
  guard.unlock();
  if (hooks_.stop) {
    try {
      hooks_.stop();
    } catch (...) {
    }
  }
}

}  // namespace quorvan::platform
