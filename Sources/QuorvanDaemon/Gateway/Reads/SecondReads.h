// SecondReads: the read cases the read door hands to services built beside it (the
// grab, hour and stretch reads, moments, screens, storage and recall figures, and the
// primer). One function per case; each default answers `unimplemented` with the case's
// verb, so a door without the service still answers every request. A handler may
// throw: the door turns the error into its "read failed: " reply.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvanEngine/Notes/SessionRow.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon {

class SecondReads {
 public:
  using Read = wire::ReadRequest;
  using Reply = wire::GatewayResponse;
  using Instant = engine::Instant;

  virtual ~SecondReads() = default;

  virtual Reply grab(const Read::Grab&, Instant /*now*/) { return none(Read::Grab::verb); }
  virtual Reply dayHoursByApp(const Read::DayPresence&, Instant /*now*/) { return none(Read::DayPresence::verb); }
  virtual Reply spanHoursByApp(const Read::SpanHours&, Instant /*now*/) { return none(Read::SpanHours::verb); }
  virtual Reply dayStretches(const Read::DayStretches&, Instant /*now*/) { return none(Read::DayStretches::verb); }
  virtual Reply dayWeb(const Read::DayWeb&, Instant /*now*/) { return none(Read::DayWeb::verb); }
  virtual Reply getMoment(const Read::GetMoment&) { return none(Read::GetMoment::verb); }
  virtual Reply storageStats(const Read::StorageStats&) { return none(Read::StorageStats::verb); }
  virtual Reply recallStats(const Read::RecallStats&, Instant /*now*/) { return none(Read::RecallStats::verb); }
  virtual Reply getScreen(const Read::GetScreen&) { return none(Read::GetScreen::verb); }
  virtual Reply openScreens(const Read::OpenScreens&) { return none(Read::OpenScreens::verb); }
  // The body of an agent-session card, for the entity view; none unless the card is a
  // session artifact of sub-kind "session".
  virtual std::optional<wire::SessionBody> sessionBody(const std::string& /*cardID*/,
                                                       const std::optional<std::string>& /*subKind*/,
                                                       const std::optional<engine::SessionRow>& /*row*/) {
    return std::nullopt;
  }
  // The offer of other recent sessions in a scope; none when nothing is offered.
  virtual std::optional<wire::SessionOffer> sessionOffers(const std::string& /*scope*/,
                                                          const std::vector<engine::SessionRow>& /*rows*/,
                                                          Instant /*now*/) {
    return std::nullopt;
  }
  // The priming read; only the door's asynchronous entry reaches it.
  virtual Reply primed(const Read::Primed&, Instant /*now*/) { return none(Read::Primed::verb); }

 protected:
  static Reply none(std::string_view verb) { return wire::reply::Unimplemented{std::string(verb)}; }
};

}  // namespace quorvan::daemon
