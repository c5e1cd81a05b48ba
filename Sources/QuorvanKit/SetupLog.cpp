#include "QuorvanKit/SetupLog.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanWire/ClientInstance.h"

namespace quorvan::kit::SetupLog {

namespace {

// The one serial writer of this process: a named thread owned by a function-local
// object, drained and joined when the process ends.
class Writer {
 public:
  Writer() : thread_([this] { run(); }) {}
  ~Writer() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void enqueue(std::time_t at, std::string text) {
    {
      std::lock_guard<std::mutex> g(lock_);
      queue_.emplace_back(at, std::move(text));
      ++queued_;
    }
    changed_.notify_all();
  }

  void flush() {
    std::unique_lock<std::mutex> g(lock_);
    const auto target = queued_;
    changed_.wait(g, [&] { return written_ >= target; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      changed_.wait(g, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, everything written
      auto [at, text] = std::move(queue_.front());
      queue_.pop_front();
      g.unlock();
      append(path(), format(at, text));
      g.lock();
      ++written_;
      changed_.notify_all();
    }
  }

  std::mutex lock_;  // guards queue_, queued_, written_, stopping_
  std::condition_variable changed_;
  std::deque<std::pair<std::time_t, std::string>> queue_;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

Writer& writer() {
  static Writer w;
  return w;
}

}  // namespace

std::string path() {
  return engine::UserFolders::current().logsDir() + "/" + std::string(wire::ClientInstance::logStem) +
         std::string(fileSuffix);
}

std::string format(std::time_t at, std::string_view text) {
  std::tm tm{};
  ::gmtime_r(&at, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf) + " " + std::string(text) + "\n";
}

bool append(const std::string& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done == bytes.size();
}

void line(std::string text) { writer().enqueue(std::time(nullptr), std::move(text)); }

void flush() { writer().flush(); }

}  // namespace quorvan::kit::SetupLog
