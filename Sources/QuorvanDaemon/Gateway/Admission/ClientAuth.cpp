#include "QuorvanDaemon/Gateway/Admission/ClientAuth.h"

#include "QuorvanFoundations/Text.h"

namespace quorvan::daemon {

const std::set<std::string, std::less<>>& ClientAuth::bareIdentifiers() {
  static const std::set<std::string, std::less<>> ids{"quorvan",     "quorvan-mcp",  "quorvan-settings",
                                                     "quorvan-ctl", "quorvan-menu", "quorvan-lab"};
  return ids;
}

ClientAuthDeployment ClientAuth::forDeployment(const std::optional<std::string>& teamID,
                                                 const std::optional<std::string>& ownTeamID, std::string_view marker,
                                                 unsigned ownUid) {
  // Blanks and tabs only: a line break is not trimmed, so it names a (foreign) team.
  std::string named(teamID ? text::trimmed(*teamID, text::Trim::spacesAndTabs) : std::string_view{});
  if (named.empty() || (ownTeamID && *ownTeamID == named)) return {ClientAuthDeployment::Serve{ClientAuth{ownTeamID, ownUid}}};
  std::string banner = "quorvan: boot \u2192 REFUSED \u00b7 " + std::string(marker) + " \u00b7 QUORVAN_TEAM_ID names team " +
                       named + ", but this daemon's running image is signed by " +
                       (ownTeamID ? "team " + *ownTeamID : std::string("no team")) + ", so it will not start (m:1745).";
  return {ClientAuthDeployment::Stop{"foreignTeam", std::move(banner)}};
}

bool ClientAuth::isOwnIdentifier(std::string_view id) {
  if (id == family) return true;
  if (id.size() > family.size() && id.substr(0, family.size()) == family && id[family.size()] == '.') return true;
  return bareIdentifiers().count(id) > 0;
}

bool ClientAuth::admits(const PeerFacts& facts, const std::optional<std::string>& requiredTeamID, unsigned ownUid) {
  if (!facts.uid || *facts.uid != ownUid) return false;
  if (facts.traced || facts.foreignCode) return false;
  if (!facts.validlySigned) return false;
  if (!facts.identifier || !isOwnIdentifier(*facts.identifier)) return false;
  if (!requiredTeamID) return true;
  return facts.teamID && *facts.teamID == *requiredTeamID;
}

std::string ClientAuth::refusalLine(const PeerFacts& facts) {
  return "REFUSED peer id=" + facts.identifier.value_or("unreadable") + " team=" + facts.teamID.value_or("unset") +
         " signer=" + (facts.validlySigned ? "true" : "false");
}

}  // namespace quorvan::daemon
