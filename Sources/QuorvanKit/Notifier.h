// Notifier: notifications between the product's processes of one user session, by
// name, with an optional text object and text user information. The live notifier
// rides the D-Bus session bus (Platforms/Linux); InProcessNotifier delivers within one
// process, for tests and for a single-process setup. Posts are fire-and-forget: a post
// nobody observes is lost. Thread-safe; handlers run on the notifier's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::kit {

struct Notification {
  std::string name;
  std::optional<std::string> object;
  std::optional<std::map<std::string, std::string>> userInfo;
  bool operator==(const Notification&) const = default;
};

class Notifier {
 public:
  using Handler = std::function<void(const Notification&)>;
  virtual ~Notifier() = default;
  virtual void post(const Notification& notification) = 0;
  // Observes one name until the returned token is removed.
  virtual std::uint64_t observe(const std::string& name, Handler handler) = 0;
  virtual void remove(std::uint64_t token) = 0;
};

class InProcessNotifier final : public Notifier {
 public:
  void post(const Notification& notification) override;
  std::uint64_t observe(const std::string& name, Handler handler) override;
  void remove(std::uint64_t token) override;

 private:
  std::mutex lock_;  // guards observers_ and next_
  std::map<std::uint64_t, std::pair<std::string, Handler>> observers_;
  std::uint64_t next_ = 1;
};

}  // namespace quorvan::kit
