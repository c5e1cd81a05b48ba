// PrimedRead: the read door's `primed` read around the primer. It counts the prime in
// flight on the prime gate (so background naming yields) and lowers it on every exit,
// sights the asking agent session and finds its note scope, binds a fresh timing
// record to the serving thread while the primer answers, records the served cards in
// the serve ledger, adds the meeting that just ended, and writes one timing line for
// slow primes and primes that asked for ids.
//
// A plain value built once by the gateway assembly; concurrent primes share nothing
// but the gate (locked) and their injected services.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvanDaemon/Gateway/Models/PrimeGate.h"
#include "QuorvanDaemon/Gateway/Reads/Primer.h"
#include "QuorvanDaemon/Gateway/Reads/SessionDesk.h"
#include "QuorvanEngine/Recall/RecallServeStore.h"
#include "QuorvanEngine/Recall/ServeStamps.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon {

struct PrimedRead {
  using Duration = engine::ServeStamps::Duration;
  using JustEnded = std::function<std::optional<wire::MeetingJustEnded>(
      const std::optional<std::string>& session, const std::optional<std::string>& scope, engine::Instant now)>;

  static constexpr auto slowTotal = std::chrono::milliseconds(50);
  static constexpr auto slowJustEnded = std::chrono::milliseconds(5);

  std::shared_ptr<const Primer> primer;               // none: the read answers unimplemented
  std::shared_ptr<const SessionDesk> sessions;        // optional
  std::shared_ptr<engine::RecallServeStore> recallServe;  // optional
  std::shared_ptr<PrimeGate> primeGate;               // optional
  JustEnded justEnded;                                // optional
  // The monotonic clock and the trace writer; defaults: the steady clock and the trace.
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<void(std::string_view channel, const std::function<std::string()>& line)> trace;

  wire::GatewayResponse handle(const wire::ReadRequest::Primed& request, engine::Instant now) const;

  // The breakdown of one prime: lanes clamped so that they add up within their time.
  static std::string primedLine(Duration wait, Duration serve, const engine::ServeStamps& stamps);
};

}  // namespace quorvan::daemon
