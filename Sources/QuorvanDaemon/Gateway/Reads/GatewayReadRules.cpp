// The standing rules read: which scope applies (explicit, the session's, the writer's
// declared path, the working folder's mapping, or the root), the session sighting, and
// the answer as the compiled card or as the walk of rules filed along the scope, with
// the announce flag, the folder or scope note and the onboarding order.
#include <exception>

#include "QuorvanDaemon/Gateway/Reads/GatewayRead.h"
#include "QuorvanDaemon/Gateway/Reads/OnboardingOrder.h"
#include "QuorvanDaemon/Gateway/Reads/SessionDesk.h"
#include "QuorvanEngine/Notes/MemoryPath.h"
#include "QuorvanEngine/Trace.h"
#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/UserFolders.h"
#include "QuorvanRules/Delivery/Mods/HomeResolution.h"
#include "QuorvanRules/Delivery/Mods/RulesWalkBuilder.h"
#include "QuorvanRules/Delivery/Mods/UnmappedFolderNote.h"

namespace quorvan::daemon {

namespace {
using Reply = wire::GatewayResponse;
}  // namespace

std::vector<rules::ConnectedFolder> GatewayRead::connectedFolders() const {
  return registry ? registry() : std::vector<rules::ConnectedFolder>{};
}

std::string GatewayRead::homeFolder() const { return home.empty() ? engine::UserFolders::current().home : home; }

std::optional<std::string> GatewayRead::declaredPath(const std::optional<std::string>& writer, Instant now) const {
  if (!writer || !declared) return std::nullopt;
  return declared->current(*writer, now);
}

std::optional<std::string> GatewayRead::unmappedFolder(const std::optional<std::string>& cwd,
                                                       const std::optional<std::string>& writer, bool explicitScope,
                                                       Instant now) const {
  if (explicitScope || !cwd) return std::nullopt;
  if (declaredPath(writer, now)) return std::nullopt;
  if (text::trimmed(*cwd).empty()) return std::nullopt;
  const std::string folder = engine::MemoryPath::canonicalFolder(*cwd);
  const std::string homeFolder = this->homeFolder();
  if (folder == engine::MemoryPath::root || folder == engine::MemoryPath::canonicalFolder(homeFolder)) {
    return std::nullopt;
  }
  if (sanitizedEcho(*cwd, 160) != *cwd) return std::nullopt;
  if (rules::HomeResolution::mappedFolder(*cwd, connectedFolders())) return std::nullopt;
  return rules::UnmappedFolderNote::sentence(*cwd, homeFolder);
}

Reply GatewayRead::standingRules(const wire::ReadRequest::StandingRules& r, Instant now) const {
  std::optional<std::string> explicitScope;
  if (r.scope) {
    explicitScope = legalScope(*r.scope);
    if (!explicitScope) {
      return Reply::failure("rules_get: '" + sanitizedEcho(*r.scope, 48) +
                            "' is not a scope \u2014 scopes look like /, /code or /code/quorvan (lowercase, up to "
                            "three levels)");
    }
  }
  const std::string harness = r.writer ? *r.writer : std::string("unknown");
  std::optional<SessionDesk> desk;
  if (sessions) desk.emplace(sessions, [this] { return connectedFolders(); });

  // Whether this prompt opens the session is read before the sighting registers it.
  std::optional<bool> announce;
  if (!explicitScope && r.session && desk) announce = desk->opensSession(*r.session, harness, r.transcript);
  std::optional<std::string> sessionScope;
  if (r.session && desk) sessionScope = desk->sight(*r.session, harness, r.cwd, r.transcript, false, now);

  std::optional<std::string> onboarding;
  std::optional<std::string> folderNote;
  if (OnboardingOrder::standing(notesReader.get()) == OnboardingOrder::Standing::owed) {
    onboarding = OnboardingOrder::sentence();
  } else {
    folderNote = unmappedFolder(r.cwd, r.writer, explicitScope.has_value(), now);
  }

  std::string scope;
  if (explicitScope) {
    scope = *explicitScope;
  } else if (sessionScope) {
    scope = *sessionScope;
  } else if (auto path = declaredPath(r.writer, now)) {
    scope = *path;
  } else if (auto mapped = r.cwd ? rules::HomeResolution::mappedFolder(*r.cwd, connectedFolders()) : std::nullopt) {
    scope = *mapped;
  } else {
    scope = std::string(engine::MemoryPath::root);
  }

  if (r.card) {
    if (auto text = rulesCard ? rulesCard(scope) : std::nullopt) {
      return wire::reply::RulesCard{scope,      announce,   *text, folderNote, onboarding,
                                    rulesPointer ? rulesPointer(scope) : std::nullopt};
    }
    const bool wired = static_cast<bool>(rulesCard);
    engine::Trace::log("rules", [&] {
      return "CARD MISS \u2014 card asked for at " + scope + " but nothing is compiled there or at any ancestor" +
             (wired ? "" : " (no card seam wired)") + "; serving the wholesale walk";
    });
  }

  std::vector<engine::Behaviour> behaviours;
  if (notesReader) {
    try {
      behaviours = notesReader->behaviours();
    } catch (const std::exception&) {
      behaviours.clear();  // an unreadable rule list answers as no rules
    }
  }
  auto walk = rules::RulesWalkBuilder::build(scope, behaviours);
  auto note = explicitScope ? namedScopeNote(scope, behaviours) : folderNote;
  if (!announce && !note && !onboarding) return wire::reply::StandingWalk{{std::move(walk)}};
  wire::RulesWalk out;
  out.path = scope;
  if (walk) {
    out.levels = std::move(walk->levels);
    out.overflow = walk->overflow;
  }
  out.announce = announce;
  out.note = std::move(note);
  out.onboarding = std::move(onboarding);
  return wire::reply::StandingWalk{{std::move(out)}};
}

}  // namespace quorvan::daemon
