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
// The reads about the daemon itself, never held: the windows and the journey read them to
// say where setup stands.
bool aboutTheDaemon(const wire::ReadRequest& r) {
  using RR = wire::ReadRequest;
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        return std::is_same_v<V, RR::Health> || std::is_same_v<V, RR::DaemonBuild> ||
               std::is_same_v<V, RR::Grants> || std::is_same_v<V, RR::RecoveryState> ||
               std::is_same_v<V, RR::FrontState> || std::is_same_v<V, RR::MeetingLive> ||
               std::is_same_v<V, RR::DiagnosticLoggingState> || std::is_same_v<V, RR::FrameKeepState> ||
               std::is_same_v<V, RR::ReelKeepState> || std::is_same_v<V, RR::ClassifierStatus> ||
               std::is_same_v<V, RR::TitleTrace> || std::is_same_v<V, RR::ConfigScan> ||
               std::is_same_v<V, RR::GetRules>;
      },
      r.value);
}

// The reads an agent's tools and the prompt hook make, whose empty answers are text: held,
// they answer the same way, with the sentence as their text. The windows' reads answer a
// failure, which they show in place of what they would list (a meeting list said as
// text would read as no meetings at all).
bool answeredAsText(const wire::ReadRequest& r) {
  using RR = wire::ReadRequest;
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        return !(std::is_same_v<V, RR::TextBrowse> || std::is_same_v<V, RR::GetThumbnail> ||
                 std::is_same_v<V, RR::Favicons> || std::is_same_v<V, RR::ModBoard> ||
                 std::is_same_v<V, RR::ModRunReport> || std::is_same_v<V, RR::AllTime> ||
                 std::is_same_v<V, RR::FrameStats> || std::is_same_v<V, RR::ReelStats> ||
                 std::is_same_v<V, RR::DiskUsed> || std::is_same_v<V, RR::Grab> ||
                 std::is_same_v<V, RR::TextIndexAudit> || std::is_same_v<V, RR::OpenScreens> ||
                 std::is_same_v<V, RR::GetScreen> || std::is_same_v<V, RR::MeetingList>);
      },
      r.value);
}
}  // namespace

bool GatewayDoors::servesTheStore(const wire::GatewayRequest& request) {
  if (const auto* read = std::get_if<wire::ReadRequest>(&request.value)) return !aboutTheDaemon(*read);
  // Filing and forgetting are the user's and their agents' own acts. The notes requests
  // that list what is filed hand it out, and so do the changes made to a memory already
  // held: a patch answers whether its phrase is in the memory, with what casing and how
  // many times, which reads a kept memory out word by word.
  if (const auto* notes = std::get_if<wire::NotesRequest>(&request.value))
    return std::holds_alternative<wire::NotesRequest::ScopeBoard>(notes->value) ||
           std::holds_alternative<wire::NotesRequest::ListPaths>(notes->value) ||
           std::holds_alternative<wire::NotesRequest::Patch>(notes->value) ||
           std::holds_alternative<wire::NotesRequest::Edit>(notes->value) ||
           std::holds_alternative<wire::NotesRequest::EditFilters>(notes->value);
  // An export writes the whole store out.
  if (const auto* control = std::get_if<wire::ControlRequest>(&request.value))
    return std::holds_alternative<wire::ControlRequest::Export>(control->value);
  return false;
}

Reply GatewayDoors::handle(const wire::GatewayRequest& request) const {
  namespace unavailable = wire::DoorUnavailable;
  auto now = [&] { return clock ? clock() : engine::WallClock::now(); };
  try {
    if (readsHeld && servesTheStore(request))
      if (auto held = readsHeld()) {
        const auto* read = std::get_if<wire::ReadRequest>(&request.value);
        return read && answeredAsText(*read) ? Reply::text(std::move(*held)) : Reply::failure(std::move(*held));
      }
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
