#include "QuorvanDaemon/KeyHandoff.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "QuorvanEngine/Trace.h"
#include "QuorvanWire/ClientInstance.h"
#include "QuorvanWire/Contract.h"

namespace quorvan::daemon {

namespace {

// Read ends of filled pipes, one per leg; stops at the first pipe that cannot be made
// or filled.
std::vector<int> pipesCarrying(const std::string& passphrase, std::int64_t legs) {
  std::vector<int> reads;
  for (std::int64_t i = 0; i < legs; ++i) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) break;
    const ssize_t wrote = ::write(fds[1], passphrase.data(), passphrase.size());
    ::close(fds[1]);
    if (wrote != static_cast<ssize_t>(passphrase.size())) {
      ::close(fds[0]);
      break;
    }
    reads.push_back(fds[0]);
  }
  return reads;
}

}  // namespace

bool KeyHandoff::mayAsk(const Peer& peer, const std::optional<std::string>& requiredTeamID,
                        const std::vector<std::string>& bareIdentifiers) {
  if (!peer.validlySigned || !peer.identifier) return false;
  const std::string& id = *peer.identifier;
  const std::string family(wire::ClientInstance::bundlePrefix);
  const bool ofTheProduct = id == family || id.rfind(family + ".", 0) == 0 ||
                            std::find(bareIdentifiers.begin(), bareIdentifiers.end(), id) != bareIdentifiers.end();
  if (!ofTheProduct) return false;
  if (requiredTeamID && (!peer.teamID || *peer.teamID != *requiredTeamID)) return false;
  return id == wire::ClientInstance::menubarID;
}

KeyHandoff::Verdict KeyHandoff::decide(const Peer& peer, const std::optional<std::string>& requiredTeamID,
                                       const StoreKeyHolder::Held& held, std::int64_t legs,
                                       const std::vector<std::string>& bareIdentifiers) {
  if (!mayAsk(peer, requiredTeamID, bareIdentifiers) || !wire::StoreKeyWire::legsAllowed(legs)) return Refused{};
  if (std::holds_alternative<StoreKeyHolder::NotResolved>(held)) return NoKeyResolved{};
  if (std::holds_alternative<StoreKeyHolder::NoKey>(held)) return NoKeyOnThisProfile{};
  return Hand{static_cast<int>(legs)};
}

std::string KeyHandoff::refusalLine(const Peer& peer) {
  return "REFUSED peer id=" + peer.identifier.value_or("unreadable") + " team=" + peer.teamID.value_or("unset") +
         " signer=" + (peer.validlySigned ? "true" : "false");
}

wire::GatewayResponse KeyHandoff::answer(const Peer& peer, const std::optional<std::string>& requiredTeamID,
                                         const StoreKeyHolder::Held& held, std::int64_t legs,
                                         transport::Message& reply, const std::vector<std::string>& bareIdentifiers) {
  using namespace wire::StoreKeyWire;
  const auto verdict = decide(peer, requiredTeamID, held, legs, bareIdentifiers);
  if (std::holds_alternative<Refused>(verdict)) {
    engine::Trace::log("door", [&] { return refusalLine(peer); });
    return wire::reply::Failure{std::string(refused)};
  }
  if (std::holds_alternative<NoKeyOnThisProfile>(verdict)) return wire::reply::Text{std::string(noKeyOnThisProfile)};
  if (std::holds_alternative<NoKeyResolved>(verdict)) return wire::reply::Failure{std::string(noKeyResolved)};

  const auto& passphrase = std::get<StoreKeyHolder::Key>(held).passphrase;
  const auto reads = pipesCarrying(passphrase, legs);
  if (static_cast<std::int64_t>(reads.size()) < legs) {
    for (int fd : reads) ::close(fd);
    return wire::reply::Failure{std::string(noPipe)};
  }
  transport::FdArray wrapped;
  bool all = true;
  for (int fd : reads) {
    auto copy = ::fcntl(fd, F_GETFD) != -1 ? transport::duplicateFd(fd) : nullptr;
    ::close(fd);
    if (copy)
      wrapped.push_back(std::move(copy));
    else
      all = false;
  }
  if (!all) return wire::reply::Failure{std::string(noPipe)};
  reply.set(std::string(descriptorsKey), std::move(wrapped));
  return wire::reply::Ok{};
}

}  // namespace quorvan::daemon
