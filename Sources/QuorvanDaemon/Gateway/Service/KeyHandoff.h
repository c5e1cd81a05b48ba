// KeyHandoff: how the daemon hands the store passphrase to the migrator, never in a
// message body: one pipe per leg holds a full copy of the passphrase, and the read
// ends travel beside the reply as descriptors. Only the menu-bar app may ask.
// Stateless functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvanDaemon/Gateway/Service/PeerFacts.h"
#include "QuorvanTransport/Message.h"

namespace quorvan::daemon {

// What the daemon holds of the store key.
struct HeldStoreKey {
  enum class Kind { key, notResolved, none };
  Kind kind = Kind::notResolved;
  std::string passphrase;  // only for `key`

  static HeldStoreKey key(std::string passphrase) { return {Kind::key, std::move(passphrase)}; }
  static HeldStoreKey notResolved() { return {Kind::notResolved, {}}; }
  static HeldStoreKey none() { return {Kind::none, {}}; }
};

namespace KeyHandoff {
// True only for a validly signed menu-bar app of the family, with the required team
// when one is given.
bool mayAsk(const PeerFacts& facts, const std::optional<std::string>& requiredTeamID);
// One pipe per leg, each holding all of `text` with its write end closed. Stops at the
// first failure, so it gives fewer read ends than `legs` when something failed.
std::vector<int> pipes(std::string_view text, std::int64_t legs);
// Puts the read ends under "store_key_fds" on `onto`, in order, and closes the
// caller's copies in every case. False (and nothing put) when any could not be kept.
bool descriptors(const std::vector<int>& readEnds, transport::Message& onto);
}  // namespace KeyHandoff

}  // namespace quorvan::daemon
