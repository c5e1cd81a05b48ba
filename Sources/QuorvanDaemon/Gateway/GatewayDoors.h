// GatewayDoors: the daemon's one gateway. Every admitted, decoded request is routed to
// one door and that door's reply is returned unchanged: reads to the read door (the
// only asynchronous one), the two recovery-phrase requests to the recovery door, other
// control requests to the control door, notes to the notes door, client lines to the
// diagnostic door. A gateway assembled without a store has no control or notes door
// and answers those requests, and the reads that look a thing up by its id, with a
// refusal that says what is missing: never "no such thing" for a thing the unopened
// store may well hold. Never throws.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvanDaemon/Gateway/Doors/GatewayControl.h"
#include "QuorvanDaemon/Gateway/Doors/GatewayDiagnostic.h"
#include "QuorvanDaemon/Gateway/Doors/GatewayNotes.h"
#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanFoundations/Instant.h"
#include "QuorvanWire/Contract.h"
#include "QuorvanWire/ContractReplies.h"

namespace quorvan::daemon {

// The recovery door's entry (reveal and enter the recovery phrase); built with the key custody.
using RecoveryDoor = std::function<wire::GatewayResponse(const wire::ControlRequest&)>;

struct GatewayDoors {
  GatewayRead read;
  std::optional<GatewayControl> control;
  std::optional<GatewayNotes> notes;
  RecoveryDoor recovery;
  GatewayDiagnostic diagnostic;
  // The wall clock read at dispatch; replaceable for tests.
  std::function<engine::Instant()> clock;
  // False for a gateway assembled without a store; `storeMissing` then says why, after
  // the door's name: "notes unavailable — the store did not open".
  bool storeOpen = true;
  std::string storeMissing = "the store did not open";
  // Why no memory may be filed or changed now, asked before each notes request; empty,
  // or none: they are served.
  std::function<std::optional<std::string>()> notesHeld = {};
  // Why nothing of the store may be served now (the terms are not agreed), asked before
  // each read of the store and each request that hands its contents out; empty, or none:
  // they are served. Reads about the daemon itself (health, build, grants, the recovery
  // key's state, the switches) are always served: setup needs them.
  std::function<std::optional<std::string>()> readsHeld = {};

  // Whether a request hands out something the store holds (a memory, a moment, a line,
  // a figure about them): the requests `readsHeld` holds back.
  static bool servesTheStore(const wire::GatewayRequest& request);

  wire::GatewayResponse handle(const wire::GatewayRequest& request) const;

  // The reply for a request payload as it arrives: a payload that does not decode gets
  // the wire's "malformed request" failure.
  wire::GatewayResponse handlePayload(std::string_view json) const;
};

}  // namespace quorvan::daemon
