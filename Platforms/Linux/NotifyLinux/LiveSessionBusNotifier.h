// LiveSessionBusNotifier: the kit's Notifier on the D-Bus session bus. A post is one
// broadcast signal "Post" of the interface "<bundlePrefix>.Notifications" carrying the
// name, the optional object and the optional user information; every process of the
// session that observes the name receives it at once.
//
// Two bus connections: one for posting (guarded by a mutex) and one read by an owned
// listener thread, which runs the handlers. The destructor stops and joins it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "QuorvanKit/Notifier.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace quorvan::platform {

class LiveSessionBusNotifier final : public kit::Notifier {
 public:
  // Connects to `address` (a D-Bus address), or to the user's session bus when none.
  // Throws std::runtime_error when no bus answers.
  explicit LiveSessionBusNotifier(std::optional<std::string> address = std::nullopt);
  ~LiveSessionBusNotifier() override;
  LiveSessionBusNotifier(const LiveSessionBusNotifier&) = delete;
  LiveSessionBusNotifier& operator=(const LiveSessionBusNotifier&) = delete;

  void post(const kit::Notification& notification) override;
  std::uint64_t observe(const std::string& name, Handler handler) override;
  void remove(std::uint64_t token) override;

  static std::string interfaceName();
  static std::string objectPath();

  // Hands a received notification to its observers (the bus callback calls it).
  void deliver(const kit::Notification& n);

 private:
  void listen();

  sd_bus* postBus_ = nullptr;
  sd_bus* listenBus_ = nullptr;
  sd_bus_slot* match_ = nullptr;
  int wakeFd_ = -1;
  std::mutex postLock_;  // guards postBus_
  std::mutex lock_;      // guards observers_ and next_
  std::map<std::uint64_t, std::pair<std::string, Handler>> observers_;
  std::uint64_t next_ = 1;
  std::atomic<bool> stopping_{false};
  std::thread listener_;
};

}  // namespace quorvan::platform
