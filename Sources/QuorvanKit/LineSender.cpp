#include "QuorvanKit/LineSender.h"

namespace quorvan::kit {

LineSender::LineSender(std::function<void(std::string)> send) : send_(std::move(send)), worker_([this] { run(); }) {}

LineSender::~LineSender() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void LineSender::give(std::string line) {
  {
    std::lock_guard<std::mutex> g(lock_);
    queue_.push_back(std::move(line));
    ++queued_;
  }
  changed_.notify_all();
}

void LineSender::flush() {
  std::unique_lock<std::mutex> g(lock_);
  const auto target = queued_;
  changed_.wait(g, [&] { return sent_ >= target; });
}

void LineSender::run() {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    changed_.wait(g, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::string line = std::move(queue_.front());
    queue_.pop_front();
    g.unlock();
    try {
      send_(std::move(line));
    } catch (...) {
      // A line that cannot be delivered is lost; the sender goes on.
    }
    g.lock();
    ++sent_;
    changed_.notify_all();
  }
}

}  // namespace quorvan::kit
