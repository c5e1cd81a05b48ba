#include "QuorvanEngine/Transcribe/TranscribeWorkLane.h"

#include <pthread.h>

#include <exception>

namespace quorvan::engine {

TranscribeWorkLane::TranscribeWorkLane() : thread_([this] { loop(); }) {}

TranscribeWorkLane::~TranscribeWorkLane() {
  {
    std::lock_guard g(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

bool TranscribeWorkLane::submit(std::function<void()> work) {
  {
    std::lock_guard g(lock_);
    if (busy_ || stopping_) return false;
    busy_ = true;
    work_ = std::move(work);
  }
  wake_.notify_all();
  return true;
}

void TranscribeWorkLane::loop() {
  // Thread names are capped at 15 characters.
  pthread_setname_np(pthread_self(), "qv.transcribe");
  std::unique_lock g(lock_);
  for (;;) {
    wake_.wait(g, [&] { return stopping_ || work_; });
    if (!work_) return;  // stopping with nothing queued
    auto work = std::move(work_);
    work_ = nullptr;
    g.unlock();
    try {
      work();
    } catch (const std::exception&) {
      // A pass never throws; a stray exception must not end the lane.
    }
    g.lock();
    busy_ = false;
  }
}

}  // namespace quorvan::engine
