// Between the privacy grants as the grants module reads them and as the gateway names
// them on the wire: the gateway's reads and the daemon's grant request share this one
// mapping.
#pragma once

#include "QuorvanDaemon/Gateway/GrantWords.h"
#include "QuorvanGrants/Grants.h"

namespace quorvan::daemon {

inline GrantStatus::Kind toDoor(grants::GrantKind k) {
  switch (k) {
    case grants::GrantKind::screenRecording: return GrantStatus::Kind::screenRecording;
    case grants::GrantKind::accessibility: return GrantStatus::Kind::accessibility;
    case grants::GrantKind::microphone: return GrantStatus::Kind::microphone;
  }
  return GrantStatus::Kind::screenRecording;
}

inline GrantStatus::State toDoor(grants::GrantState s) {
  switch (s) {
    case grants::GrantState::granted: return GrantStatus::State::granted;
    case grants::GrantState::denied: return GrantStatus::State::denied;
    case grants::GrantState::notYetAsked: return GrantStatus::State::notYetAsked;
    case grants::GrantState::unknown: return GrantStatus::State::unknown;
  }
  return GrantStatus::State::unknown;
}

inline grants::GrantKind toGrant(GrantStatus::Kind k) {
  switch (k) {
    case GrantStatus::Kind::screenRecording: return grants::GrantKind::screenRecording;
    case GrantStatus::Kind::accessibility: return grants::GrantKind::accessibility;
    case GrantStatus::Kind::microphone: return grants::GrantKind::microphone;
  }
  return grants::GrantKind::screenRecording;
}

}  // namespace quorvan::daemon
