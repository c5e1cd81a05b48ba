#include "QuorvanDaemon/Gateway/Service/ClientAuth.h"

#include <algorithm>

#include "QuorvanWire/ClientInstance.h"

namespace quorvan::daemon {

bool ClientAuth::inFamily(const std::string& identifier) {
  namespace ci = wire::ClientInstance;
  const std::string family(ci::bundlePrefix);
  if (identifier == family) return true;
  if (identifier.size() > family.size() + 1 && identifier.compare(0, family.size(), family) == 0 &&
      identifier[family.size()] == '.')
    return true;
  return std::find(ci::allOwnBundleIDs.begin(), ci::allOwnBundleIDs.end(), identifier) != ci::allOwnBundleIDs.end();
}

bool ClientAuth::admits(const PeerFacts& facts) const {
  if (!facts.validlySigned || !facts.identifier || !inFamily(*facts.identifier)) return false;
  if (requiredTeamID && (!facts.teamID || *facts.teamID != *requiredTeamID)) return false;
  return true;
}

std::string ClientAuth::refusalLine(const PeerFacts& facts) {
  return "REFUSED peer id=" + facts.identifier.value_or("unreadable") + " team=" + facts.teamID.value_or("unset") +
         " signer=" + (facts.validlySigned ? "true" : "false");
}

}  // namespace quorvan::daemon
