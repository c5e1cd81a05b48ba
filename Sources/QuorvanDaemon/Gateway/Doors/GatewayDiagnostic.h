// The diagnostic door: files each client's own diagnostic line under the client's
// category in the daemon's trace, after a per-category token bucket (ClientLineBudget)
// that drops floods and reports them, and ClientTraceLine, which makes every line one
// bounded line. Always replies `ok`.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanWire/ContractReplies.h"
#include "QuorvanWire/DiagnosticRequest.h"

namespace quorvan::daemon {

// The verdict for one client line.
struct LineAdmission {
  bool write = false;
  std::optional<std::int64_t> dropped;  // when present: write a drop notice for this many lines first
  friend bool operator==(const LineAdmission&, const LineAdmission&) = default;
};

// Token buckets per category; thread-safe (one lock around the whole of admit).
class ClientLineBudget final {
 public:
  static constexpr double ratePerSecond = 20;
  static constexpr double burst = 40;
  static constexpr double noticeInterval = 1;

  ClientLineBudget(double ratePerSecond, double burst, double noticeInterval);

  LineAdmission admit(const std::string& source, double now);
  static std::string floodNotice(std::string_view source, std::int64_t dropped);

 private:
  struct Bucket {
    double tokens = 0;
    double lastRefill = 0;
    std::int64_t droppedSinceNotice = 0;
    std::optional<double> lastNoticeAt;
  };
  std::mutex lock_;  // guards buckets_
  double rate_;
  double capacity_;
  double noticeGap_;
  std::map<std::string, Bucket> buckets_;
};

namespace ClientTraceLine {
inline constexpr std::size_t maximumLineBytes = 1000;
// The client's line as it is filed: controls and line separators made blanks, cut to
// at most 1000 UTF-8 bytes with a trailing ellipsis, "(empty line)" for nothing.
std::string body(std::string_view line);
}  // namespace ClientTraceLine

struct GatewayDiagnostic {
  using Writer = std::function<void(std::string_view channel, const std::function<std::string()>& message)>;

  std::shared_ptr<ClientLineBudget> budget;
  Writer write;                  // defaults to the daemon's trace
  std::function<double()> clock;  // defaults to the wall clock

  GatewayDiagnostic(std::shared_ptr<ClientLineBudget> budget, Writer write = {}, std::function<double()> clock = {});

  wire::GatewayResponse handle(const wire::DiagnosticRequest& request) const;
};

}  // namespace quorvan::daemon
