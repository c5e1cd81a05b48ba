// LineSender: hands lines to a sending function one at a time, in the order they were
// given, on its own thread. give() returns at once; a line whose send throws is lost and
// the sender goes on. The destructor sends what is queued and joins. Thread-safe.
//
// One thread rather than a task per line: a later line must never overtake an earlier
// one in the log it ends up in.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quorvan::kit {

class LineSender {
 public:
  explicit LineSender(std::function<void(std::string)> send);
  ~LineSender();
  LineSender(const LineSender&) = delete;
  LineSender& operator=(const LineSender&) = delete;

  void give(std::string line);
  // Waits until every line given so far was handed to the sending function.
  void flush();

 private:
  void run();

  std::function<void(std::string)> send_;
  std::mutex lock_;  // guards queue_, queued_, sent_, stopping_
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::uint64_t queued_ = 0, sent_ = 0;
  bool stopping_ = false;
  std::thread worker_;  // last: started once everything it reads exists
};

}  // namespace quorvan::kit
