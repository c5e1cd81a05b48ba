#include "QuorvanDaemon/Gateway/Reads/AssembledReads.h"

#include <stdexcept>

#include "QuorvanDaemon/Gateway/Reads/CardReads.h"
#include "QuorvanDaemon/Gateway/Reads/DayReads.h"
#include "QuorvanDaemon/Gateway/Reads/ScreenReads.h"
#include "QuorvanDaemon/Gateway/Reads/SessionCards.h"
#include "QuorvanDaemon/Gateway/Reads/StatsReads.h"

namespace quorvan::daemon {

engine::DataReader& AssembledReads::reader() const {
  if (!door_.reader) throw std::runtime_error("no store reader was handed to the read door");
  return *door_.reader;
}

AssembledReads::Reply AssembledReads::grab(const Read::Grab& r, Instant now) {
  CardReads::Sources from{reader(), door_.notesReader.get(), door_.sessions.get(), door_.recallServe.get(),
                          [this](const std::string& id) { return door_.chapterCard(id, std::nullopt, std::nullopt, {}); }};
  return CardReads::grab(from, r.id, r.session, r.full, r.subagent, now);
}

AssembledReads::Reply AssembledReads::dayHoursByApp(const Read::DayPresence& r, Instant now) {
  auto out = DayReads::dayHoursByApp(reader(), r.day, r.app, now);
  if (auto* p = std::get_if<wire::reply::Presence>(&out.value); p && p->presence.apps.empty())
    p->notice = door_.emptyAnswerNotice();
  return out;
}

AssembledReads::Reply AssembledReads::spanHoursByApp(const Read::SpanHours& r, Instant now) {
  return DayReads::spanHoursByApp(reader(), r.from, r.to, now);
}

AssembledReads::Reply AssembledReads::dayStretches(const Read::DayStretches& r, Instant now) {
  return DayReads::dayStretches(reader(), r.day, now);
}

AssembledReads::Reply AssembledReads::dayWeb(const Read::DayWeb& r, Instant now) {
  return DayReads::dayWeb(reader(), r.day, now);
}

AssembledReads::Reply AssembledReads::getMoment(const Read::GetMoment& r) { return CardReads::getMoment(reader(), r.id); }

AssembledReads::Reply AssembledReads::storageStats(const Read::StorageStats&) {
  return StatsReads::storageStats(reader(), door_.notesReader.get());
}

AssembledReads::Reply AssembledReads::recallStats(const Read::RecallStats& r, Instant now) {
  StatsReads::PromptsTotal prompts;
  if (desk_) {
    auto desk = desk_;
    prompts = [desk](std::optional<Instant> since) { return desk->promptsTotal(since); };
  }
  return StatsReads::recallStats(door_.recallServe.get(), prompts, r.days, now);
}

AssembledReads::Reply AssembledReads::getScreen(const Read::GetScreen& r) {
  return ScreenReads::getScreen(reader(), r.momentID, r.window);
}

AssembledReads::Reply AssembledReads::openScreens(const Read::OpenScreens& r) {
  return ScreenReads::openScreens(reader(), r.screens);
}

std::optional<wire::SessionBody> AssembledReads::sessionBody(const std::string& cardID,
                                                             const std::optional<std::string>& subKind,
                                                             const std::optional<engine::SessionRow>& row) {
  return SessionCards::body(cardID, subKind, reader(), row);
}

std::optional<wire::SessionOffer> AssembledReads::sessionOffers(const std::string& scope,
                                                                const std::vector<engine::SessionRow>& rows,
                                                                Instant now) {
  return SessionOffers::list(scope, rows, reader(), now);
}

AssembledReads::Reply AssembledReads::primed(const Read::Primed& r, Instant now) { return primed_.handle(r, now); }

}  // namespace quorvan::daemon
