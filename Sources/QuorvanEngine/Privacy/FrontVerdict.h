// FrontVerdict and FrontVerdictBox: what capture keeps of the window in front right
// now, published by the capture beat and read by the gateway. The box holds one lock
// only to read or replace the verdict; its change callback runs on the updating
// thread after the lock is released, once per actual change.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace quorvan::engine {

enum class FrontVerdict { full, titleOnly, blocked, unknown, none };

std::string_view rawValue(FrontVerdict verdict);
std::optional<FrontVerdict> frontVerdictFromRaw(std::string_view raw);

class FrontVerdictBox final {
 public:
  explicit FrontVerdictBox(std::function<void(FrontVerdict)> onChange = {}) : onChange_(std::move(onChange)) {}
  void update(FrontVerdict verdict);
  FrontVerdict snapshot() const;

 private:
  mutable std::mutex lock_;  // guards verdict_
  FrontVerdict verdict_ = FrontVerdict::none;
  const std::function<void(FrontVerdict)> onChange_;
};

}  // namespace quorvan::engine
