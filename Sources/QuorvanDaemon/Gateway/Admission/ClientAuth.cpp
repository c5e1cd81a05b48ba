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

ClientAuth::Refusal ClientAuth::refusal(const PeerFacts& facts, const std::optional<std::string>& requiredTeamID,
                                        unsigned ownUid) {
  // In the order admits() judges, so that the first fault is the one named.
  if (!facts.uid)
    return {"its process could not be read",
            "its process could not be read as it connected (it ended, or became another program); start it again",
            true};
  if (*facts.uid != ownUid)
    return {"run by another user", "it runs as another user than Quorvan's; run it as the user Quorvan serves"};
  if (facts.traced)
    return {"traced", "a tracer (a debugger, strace) is attached to it; run it without one"};
  if (facts.loaderVariables)
    return {"started with the loader's variables set",
            "it was started with LD_PRELOAD, LD_AUDIT or LD_LIBRARY_PATH set, which could bring foreign code into it; "
            "start it from an environment without them (env -u LD_PRELOAD -u LD_AUDIT -u LD_LIBRARY_PATH), and where "
            "its libraries load only through LD_LIBRARY_PATH (an install under a prefix the loader does not search), "
            "install it where the loader finds them (scripts/install-root) or add that prefix's lib folder to the "
            "loader's own search (a file in /etc/ld.so.conf.d, then ldconfig)"};
  if (facts.foreignCode)
    return {"running code no installed file vouches for",
            "it runs code that is neither the system's nor Quorvan's install (a library loaded from elsewhere, or code "
            "written at run time); run it without that code"};
  if (!facts.validlySigned || !facts.identifier)
    return {"not in the signed install manifest",
            "this program is not in the daemon's signed install manifest (reinstall it with the install script: "
            "scripts/install-root)"};
  if (!isOwnIdentifier(*facts.identifier))
    return {"not one of Quorvan's programs",
            "the install manifest lists it as " + *facts.identifier + ", which is not one of Quorvan's programs"};
  if (requiredTeamID && (!facts.teamID || *facts.teamID != *requiredTeamID))
    return {"signed by another team",
            "it is signed by another team than this daemon's; reinstall Quorvan with the install script: "
            "scripts/install-root"};
  return {"refused", "Quorvan refused this connection"};
}

std::string ClientAuth::refusalLine(const PeerFacts& facts) {
  return "REFUSED peer id=" + facts.identifier.value_or("unreadable") + " team=" + facts.teamID.value_or("unset") +
         " signer=" + (facts.validlySigned ? "true" : "false");
}

}  // namespace quorvan::daemon
