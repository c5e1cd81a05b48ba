#include "QuorvanDaemon/Gateway/GatewayDoors.h"

#include <exception>

#include "QuorvanDaemon/StoreDoor.h"
#include "QuorvanFoundations/Json.h"
#include "QuorvanFoundations/WallClock.h"
#include "QuorvanWire/DoorUnavailable.h"

namespace quorvan::daemon {

namespace {
using Reply = wire::GatewayResponse;

// Reads that answer "none" for an id the store does not hold: without the store that
// answer would be a lie.
bool looksUpById(const wire::ReadRequest& r) {
  using RR = wire::ReadRequest;
  return std::holds_alternative<RR::Grab>(r.value) || std::holds_alternative<RR::GetMoment>(r.value) ||
         std::holds_alternative<RR::GetScreen>(r.value) || std::holds_alternative<RR::GetChapter>(r.value) ||
         std::holds_alternative<RR::GetEntity>(r.value) || std::holds_alternative<RR::MeetingGet>(r.value) ||
         std::holds_alternative<RR::MeetingTranscript>(r.value);
}
}  // namespace

Reply GatewayDoors::handle(const wire::GatewayRequest& request) const {
  namespace unavailable = wire::DoorUnavailable;
  auto now = [&] { return clock ? clock() : engine::WallClock::now(); };
  try {
    return std::visit(
        [&](const auto& r) -> Reply {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, wire::ReadRequest>) {
            if (!storeOpen && looksUpById(r))
              return Reply::failure(unavailable::message(unavailable::reads, storeMissing));
            // A store that waits for its migration holds the user's data: no read may
            // answer from the empty stand-in as if nothing were stored. Only the reads
            // about the daemon itself are served: its health, which says why, and its
            // build, by which the app that migrates the store knows the daemon is back up.
            if (!storeOpen && storeMissing == StoreDisposition::migrationOwedReason &&
                !std::holds_alternative<wire::ReadRequest::Health>(r.value) &&
                !std::holds_alternative<wire::ReadRequest::DaemonBuild>(r.value))
              return Reply::failure(unavailable::message(unavailable::reads, storeMissing));
            return read.serve(r, now());
          } else if constexpr (std::is_same_v<R, wire::ControlRequest>) {
            if (std::holds_alternative<wire::ControlRequest::EnterPhrase>(r.value) ||
                std::holds_alternative<wire::ControlRequest::RevealPhrase>(r.value)) {
              if (!recovery) return Reply::failure(std::string(r.verb()) + " is not wired on this daemon");
              return recovery(r);
            }
            if (!control) return Reply::failure(unavailable::message(unavailable::control, storeMissing));
            return control->handle(r);
          } else if constexpr (std::is_same_v<R, wire::NotesRequest>) {
            if (!notes) return Reply::failure(unavailable::message(unavailable::notes, storeMissing));
            if (notesHeld)
              if (const auto held = notesHeld()) return Reply::failure(unavailable::message(unavailable::notes, *held));
            return notes->handle(r, now());
          } else {
            return diagnostic.handle(r);
          }
        },
        request.value);
  } catch (const std::exception& e) {
    // Doors answer their own errors; this only keeps a fault in one from reaching the listener.
    return Reply::failure(std::string(request.verb()) + " failed: " + e.what());
  } catch (...) {
    return Reply::failure(std::string(request.verb()) + " failed: unknown error");
  }
}

Reply GatewayDoors::handlePayload(std::string_view json) const {
  wire::GatewayRequest request;
  try {
    auto parsed = Json::parse(json);
    fromJson(json::JsonIn(parsed), request);
  } catch (...) {
    return Reply::failure(std::string(wire::GatewayWire::malformedRequest));
  }
  return handle(request);
}

}  // namespace quorvan::daemon
