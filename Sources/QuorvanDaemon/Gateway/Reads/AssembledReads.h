// AssembledReads: the reads served beside the read door, wired to the handlers that
// answer them: cards and moments, day hours and stretches, screens, storage and
// recall figures, session cards and offers, and the primed read. Built once by the
// gateway assembly with a copy of the read door it serves beside (for the door's
// chapter card and the just-ended meeting block); holds no mutable state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanDaemon/Gateway/Reads/PrimedRead.h"
#include "QuorvanDaemon/Gateway/Reads/SecondReads.h"
#include "QuorvanDaemon/Gateway/Reads/SessionDesk.h"

namespace quorvan::daemon {

class AssembledReads final : public SecondReads {
 public:
  // `door` is the read door as built, without these reads; `desk` is optional.
  AssembledReads(GatewayRead door, std::shared_ptr<const SessionDesk> desk, PrimedRead primed)
      : door_(std::move(door)), desk_(std::move(desk)), primed_(std::move(primed)) {}

  Reply grab(const Read::Grab& r, Instant now) override;
  Reply dayHoursByApp(const Read::DayPresence& r, Instant now) override;
  Reply spanHoursByApp(const Read::SpanHours& r, Instant now) override;
  Reply dayStretches(const Read::DayStretches& r, Instant now) override;
  Reply dayWeb(const Read::DayWeb& r, Instant now) override;
  Reply getMoment(const Read::GetMoment& r) override;
  Reply storageStats(const Read::StorageStats& r) override;
  Reply recallStats(const Read::RecallStats& r, Instant now) override;
  Reply getScreen(const Read::GetScreen& r) override;
  Reply openScreens(const Read::OpenScreens& r) override;
  std::optional<wire::SessionBody> sessionBody(const std::string& cardID, const std::optional<std::string>& subKind,
                                               const std::optional<engine::SessionRow>& row) override;
  std::optional<wire::SessionOffer> sessionOffers(const std::string& scope, const std::vector<engine::SessionRow>& rows,
                                                  Instant now) override;
  Reply primed(const Read::Primed& r, Instant now) override;

 private:
  engine::DataReader& reader() const;

  GatewayRead door_;
  std::shared_ptr<const SessionDesk> desk_;
  PrimedRead primed_;
};

}  // namespace quorvan::daemon
