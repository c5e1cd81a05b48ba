#include "QuorvanKit/Notifier.h"

namespace quorvan::kit {

void InProcessNotifier::post(const Notification& notification) {
  std::vector<Handler> handlers;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& [token, entry] : observers_)
      if (entry.first == notification.name) handlers.push_back(entry.second);
  }
  for (const auto& h : handlers) h(notification);
}

std::uint64_t InProcessNotifier::observe(const std::string& name, Handler handler) {
  std::lock_guard<std::mutex> g(lock_);
  observers_[next_] = {name, std::move(handler)};
  return next_++;
}

void InProcessNotifier::remove(std::uint64_t token) {
  std::lock_guard<std::mutex> g(lock_);
  observers_.erase(token);
}

}  // namespace quorvan::kit
