// A seam that checks a store's promise to call its seams only after its locks are
// released. Each notice runs `touch` (an operation on the same store) on another
// thread and waits for it a while; a touch that does not finish in time means the
// store still held its lock while it called the seam. The helper threads are joined
// by join() (or the destructor), outside any call from the store.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuorvanEngine/Distil/Meeting/MeetingTitleSeam.h"
#include "QuorvanEngine/Recall/TextIndexSeam.h"

namespace quorvan::testing {

class LockProbeSeam final : public engine::TextIndexSeam, public engine::MeetingTitleSeam {
 public:
  explicit LockProbeSeam(std::function<void()> touch,
                         std::chrono::milliseconds patience = std::chrono::milliseconds(2000))
      : touch_(std::move(touch)), patience_(patience) {}
  ~LockProbeSeam() override { join(); }

  void changed(const engine::TextKey&) override { probe("changed"); }
  void deleteKey(const engine::TextKey&) override { probe("deleteKey"); }
  void erased(const engine::TextKey&) override { probe("erased"); }
  void clear() override { probe("clear"); }
  void needsTitle(const std::string&) override { probe("needsTitle"); }
  void reseed() override { probe("reseed"); }

  // The notices during which the store could not be touched.
  std::vector<std::string> blocked() {
    std::lock_guard<std::mutex> g(lock_);
    return blocked_;
  }
  int notices() {
    std::lock_guard<std::mutex> g(lock_);
    return notices_;
  }
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> g(lock_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  void probe(const char* what) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread helper([touch = touch_, done] {
      try {
        touch();
      } catch (...) {
      }
      done->set_value();
    });
    const bool ok = finished.wait_for(patience_) == std::future_status::ready;
    std::lock_guard<std::mutex> g(lock_);
    threads_.push_back(std::move(helper));
    ++notices_;
    if (!ok) blocked_.emplace_back(what);
  }

  std::function<void()> touch_;
  std::chrono::milliseconds patience_;
  std::mutex lock_;  // guards the three below
  std::vector<std::thread> threads_;
  std::vector<std::string> blocked_;
  int notices_ = 0;
};

}  // namespace quorvan::testing
